// Preset documents: what a reader takes from a file, what Save writes, and the factory files.

#include "PresetTestSupport.h"

#include <cmath>
#include <vector>

namespace
{
    using RealValues = std::map<juce::String, float>;

    // Real values of a freshly reset processor: the baseline each document case is compared
    // against.
    const RealValues defaultRealValues {
        { ParameterIds::threshold, -20.0f }, { ParameterIds::ratio, 2.0f },
        { ParameterIds::attackTime, 10.0f }, { ParameterIds::releaseTime, 100.0f },
        { ParameterIds::knee, 6.0f },        { ParameterIds::outputGain, 0.0f },
        { ParameterIds::autoGain, 0.0f },
    };

    // applied is what applyPresetJson must return. changedValues holds real values, not normalised
    // ones.
    struct DocumentCase
    {
        const char* description;
        const char* document;
        bool applied;
        RealValues changedValues; // everything not listed keeps its default
    };

    // The cases imply a linear map from a document's normalised number to the real value. Knee 0.5
    // gives 0 + 0.5 × 20 = 10, ratio "0.5" gives 1 + 0.5 × 19 = 10.5, and threshold 0.25 gives -60
    // + 0.25 × 60 = -45. A root that is not an object is rejected. An object root is applied even
    // when parameters is missing or has the wrong type. Auto gain reads 0.6 as on and 0.4 as off.
    const std::vector<DocumentCase> documentCases {
        { "an array is rejected", R"([])", false, {} },
        { "a bare number is rejected", R"(42)", false, {} },
        { "a bare string is rejected", R"("threshold")", false, {} },
        { "malformed JSON is rejected", R"({"parameters": {"threshold": 0.5)", false, {} },
        { "an empty file is rejected", "", false, {} },
        { "an empty object loads and changes nothing", R"({})", true, {} },
        { "parameters as an array change nothing", R"({"parameters": [0.5, 0.5]})", true, {} },
        { "parameters as a string change nothing", R"({"parameters": "threshold"})", true, {} },
        { "an unknown key is skipped and known keys still apply",
          R"({"parameters": {"other_product_drive": 0.9, "knee": 0.5}})", true, { { "knee", 10.0f } } },
        { "above 1 clamps to the maximum", R"({"parameters": {"threshold": 1.7}})", true, { { "threshold", 0.0f } } },
        { "below 0 clamps to the minimum", R"({"parameters": {"threshold": -3}})", true, { { "threshold", -60.0f } } },
        { "a numeric string is applied as its number", R"({"parameters": {"ratio": "0.5"}})", true, { { "ratio", 10.5f } } },
        { "a string is read up to its leading number", R"({"parameters": {"threshold": "0.25 of the way"}})", true,
          { { "threshold", -45.0f } } },
        { "true is 1", R"({"parameters": {"output_gain": true}})", true, { { "output_gain", 24.0f } } },
        { "null is 0", R"({"parameters": {"release_time": null}})", true, { { "release_time", 10.0f } } },
        { "an object value is 0", R"({"parameters": {"knee": {"value": 0.5}}})", true, { { "knee", 0.0f } } },
        { "auto gain at 0.6 is on", R"({"parameters": {"auto_gain": 0.6}})", true, { { "auto_gain", 1.0f } } },
        { "auto gain at 0.4 is off", R"({"parameters": {"auto_gain": 0.4}})", true, {} },
        { "auto gain above 1 is on", R"({"parameters": {"auto_gain": 1.6}})", true, { { "auto_gain", 1.0f } } },
        { "values snap to the attack grid", R"({"parameters": {"attack_time": 0.2993}})", true, { { "attack_time", 30.0f } } },
        { "values snap to whole milliseconds of release", R"({"parameters": {"release_time": 0.29293}})", true,
          { { "release_time", 300.0f } } },
        { "extra root members and missing version load the same",
          R"({"name": "Elsewhere", "factory": true, "parameters": {"knee": 0.5}, "comment": [1, 2]})", true,
          { { "knee", 10.0f } } },
        { "a later duplicate key wins", R"({"parameters": {"knee": 0.1, "knee": 0.5}})", true, { { "knee", 10.0f } } },
        { "a number too large for a float clamps to the maximum", R"({"parameters": {"knee": 1e400}})", true,
          { { "knee", 20.0f } } },
        // Integers too long for 64 bits read as the numbers they are, not as wrapped ones.
        { "a 20-digit integer clamps to the maximum", R"({"parameters": {"knee": 10000000000000000000}})", true,
          { { "knee", 20.0f } } },
        { "a negative 20-digit integer clamps to the minimum",
          R"({"parameters": {"knee": -10000000000000000000, "threshold": 0.5}})", true, { { "knee", 0.0f }, { "threshold", -30.0f } } },
        { "an exponent of many digits clamps to the maximum", R"({"parameters": {"ratio": 1e99999999999}})", true,
          { { "ratio", 20.0f } } },
    };

    // ProcessorTest supplies the processor, the preset manager and the helpers used below; the
    // parameter interface hands each case in.
    class PresetDocumentTest : public ProcessorTest,
                               public testing::WithParamInterface<DocumentCase>
    {
    };
}

TEST_P (PresetDocumentTest, AppliesExactlyWhatTheReadingRulesAllow)
{
    const auto& testCase = GetParam();
    // The document goes through juce::JSON::parse first, so applyPresetJson sees the parsed var,
    // including however the parser has treated duplicate keys and very large numbers.
    const auto applied = presets().applyPresetJson (juce::JSON::parse (juce::String::fromUTF8 (testCase.document)));

    EXPECT_EQ (applied, testCase.applied);

    // Every parameter is checked, not just the changed ones. A rejected document must therefore
    // leave all seven at their defaults, and an applied one must touch nothing it does not name.
    // This relies on each case starting from a processor at its defaults.
    auto expected = defaultRealValues;
    for (const auto& [id, value] : testCase.changedValues)
        expected[id] = value;

    for (const auto& [id, value] : expected)
        EXPECT_NEAR (realValue (id), value, gridTolerance) << id;
}

// Each case's test name comes from its description, so descriptions must still differ after
// conversion, because gtest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P (PresetFile, PresetDocumentTest, testing::ValuesIn (documentCases),
                          [] (const testing::TestParamInfo<DocumentCase>& info)
                          {
                              return testNameFrom (info.param.description);
                          });

using PresetFileTest = ProcessorTest;

TEST_F (PresetFileTest, NonFiniteOrOversizedValuesNeverLeaveAParameterOutsideItsRange)
{
    // A string is read by its leading number, so a hand-edited file can carry "nan" or "inf".
    const auto applied = presets().applyPresetJson (juce::JSON::parse (
        R"({"parameters": {"threshold": "nan", "ratio": "inf", "knee": "-inf", "auto_gain": "nan"}})"));

    EXPECT_TRUE (applied);
    // A second document pushes output gain and auto gain past 1; the checks below then cover the
    // results of both documents together.
    ASSERT_TRUE (presets().applyPresetJson (juce::JSON::parse (R"({"parameters": {"output_gain": 1.6, "auto_gain": 1.6}})")));
    for (auto* id : ParameterIds::all)
    {
        auto& p = parameter (id);
        // Both the real value against the range ends and the normalised value against 0..1 are
        // checked, so a value clamped on only one side of the conversion still fails.
        const auto range = p.getNormalisableRange();
        EXPECT_TRUE (std::isfinite (realValue (id))) << id;
        EXPECT_GE (realValue (id), range.start) << id;
        EXPECT_LE (realValue (id), range.end) << id;
        EXPECT_GE (p.getValue(), 0.0f) << id;
        EXPECT_LE (p.getValue(), 1.0f) << id;
    }
}

TEST_F (PresetFileTest, SavedPresetReadBackRestoresEveryParameterExactly)
{
    // The values have fractional parts and sit near the range ends, so the round trip must keep
    // each stored float exactly.
    setReal (ParameterIds::threshold, -37.3f);
    setReal (ParameterIds::ratio, 7.7f);
    setReal (ParameterIds::attackTime, 0.3f);
    setReal (ParameterIds::releaseTime, 997.0f);
    setReal (ParameterIds::knee, 19.9f);
    setReal (ParameterIds::outputGain, -11.9f);
    setReal (ParameterIds::autoGain, 1.0f);
    const auto savedNormalised = allNormalisedValues();
    const auto savedReal = allRealValues();

    ASSERT_TRUE (presets().savePreset ("Round Trip"));
    for (auto* id : ParameterIds::all)
        parameter (id).setValueNotifyingHost (parameter (id).getDefaultValue());

    ASSERT_TRUE (presets().loadPreset ("Round Trip"));
    // Exact equality on both normalised and real values: the file must keep enough digits for
    // every float to read back unchanged.
    EXPECT_EQ (allNormalisedValues(), savedNormalised);
    EXPECT_EQ (allRealValues(), savedReal);
}

TEST_F (PresetFileTest, UserPresetIsOneLineInParameterOrderWithoutFactoryMember)
{
    setReal (ParameterIds::autoGain, 1.0f);
    ASSERT_TRUE (presets().savePreset ("Layout"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (userFolder().getChildFile ("Layout.json").loadFileAsData (bytes));
    const auto text = bytes.toString();

    // The first raw byte is checked before any text conversion, since UTF-8's byte-order mark
    // begins with 0xEF.
    EXPECT_NE ((unsigned char) bytes[0], 0xef) << "no byte-order mark";
    // containsAnyOf tests each character, so neither a carriage return nor a line feed may appear:
    // the whole preset is one line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // The default threshold of -20 in -60..0 normalises to 2/3. Stored as a float and widened to
    // double, that prints as 0.666666686534882, of which the expected text is a prefix.
    EXPECT_TRUE (text.startsWith (R"({"parameters": {"threshold": 0.66666668653488)"));
    // Version and plugin follow the parameters and close the file, so a user file ends without the
    // factory member that factory files carry.
    EXPECT_TRUE (text.endsWith (R"("auto_gain": 1.0}, "version": "1.0.0", "plugin": "Halvard"})")) << text;

    // The search starts below any real position, and indexOf gives -1 for a missing member, so a
    // member that is absent or out of ParameterIds::all order fails.
    int lastPosition = -1;
    for (auto* id : ParameterIds::all)
    {
        const auto position = text.indexOf ("\"" + juce::String (id) + "\": ");
        EXPECT_GT (position, lastPosition) << id;
        lastPosition = position;
    }
}

namespace
{
    // The stored single-precision numbers widened to double and printed with 15 decimals, trailing
    // zeros dropped (whole numbers keep one), members in ascending ID order.
    const std::map<juce::String, juce::String> expectedFactoryFiles {
        { "Gentle Glue",
          R"({"parameters": {"attack_time": 0.299299985170364, "auto_gain": 1.0, "knee": 0.600000023841858, "output_gain": 0.333330005407333, "ratio": 0.052629999816418, "release_time": 0.292930006980896, "threshold": 0.800000011920929}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
        { "Vocal Smooth",
          R"({"parameters": {"attack_time": 0.149149999022484, "auto_gain": 1.0, "knee": 0.400000005960464, "output_gain": 0.333330005407333, "ratio": 0.105259999632835, "release_time": 0.19191999733448, "threshold": 0.699999988079071}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
        { "Drum Punch",
          R"({"parameters": {"attack_time": 0.009010000154376, "auto_gain": 1.0, "knee": 0.200000002980232, "output_gain": 0.333330005407333, "ratio": 0.157890006899834, "release_time": 0.040399998426437, "threshold": 0.75}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
        { "Bass Control",
          R"({"parameters": {"attack_time": 0.049049999564886, "auto_gain": 1.0, "knee": 0.300000011920929, "output_gain": 0.333330005407333, "ratio": 0.157890006899834, "release_time": 0.141409993171692, "threshold": 0.666670024394989}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
        { "Mastering Touch",
          R"({"parameters": {"attack_time": 0.199200004339218, "auto_gain": 1.0, "knee": 0.5, "output_gain": 0.333330005407333, "ratio": 0.026319999247789, "release_time": 0.393940001726151, "threshold": 0.833329975605011}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
        { "Aggressive Smash",
          R"({"parameters": {"attack_time": 0.00400000018999, "auto_gain": 1.0, "knee": 0.100000001490116, "output_gain": 0.333330005407333, "ratio": 0.47367998957634, "release_time": 0.070710003376007, "threshold": 0.5}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
        { "Natural Dynamics",
          R"({"parameters": {"attack_time": 0.249249994754791, "auto_gain": 1.0, "knee": 0.699999988079071, "output_gain": 0.333330005407333, "ratio": 0.078950002789497, "release_time": 0.242420002818108, "threshold": 0.733330011367798}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
        { "Parallel Crush",
          R"({"parameters": {"attack_time": 0.0, "auto_gain": 0.0, "knee": 0.0, "output_gain": 0.666670024394989, "ratio": 1.0, "release_time": 0.050510000437498, "threshold": 0.333330005407333}, "version": "1.0.0", "plugin": "Halvard", "factory": true})" },
    };
}

// The map iterates in name order, and each factory file must equal its text exactly, so any change
// in number printing, member order or spacing shows here. Factory files list parameters in
// ascending ID order, unlike user files, which follow parameter order, and they end with
// "factory": true.
TEST_F (PresetFileTest, FactoryFilesMatchTheirStoredNumbersByteForByte)
{
    for (const auto& [name, expectedText] : expectedFactoryFiles)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (factoryFolder().getChildFile (name + ".json").loadFileAsData (bytes)) << name;
        EXPECT_EQ (bytes.toString(), expectedText) << name;
    }
}
