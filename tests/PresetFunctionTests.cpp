/*
 * Drives PresetFunctions through its named native functions as the page does, each call taking an
 * argument array and a completion callback. The fixture builds the functions over the test preset
 * manager with a dialog launcher that only records the requested kind and close callback.
 * closeDialog then plays back the user's choice, so save and open dialog calls complete only when
 * the test closes the dialog. Synchronous functions are read with call, which reports a result
 * only if the completion ran before it returned; dialog functions use start, whose shared slot
 * outlives the call.
 */
#include "PresetFunctions.h"
#include "PresetTestSupport.h"

#include <optional>

/*  The ten functions the page calls, driven as the web view drives them: an argument array and
    a completion. The dialogs are stood in for by a fixture that hands the chosen files back; the
    editor's own file chooser (a second dialog replacing the first) is tested in the real window. */
namespace
{
    using Files = juce::Array<juce::File>;

    class PresetFunctionTest : public ProcessorTest
    {
    protected:
        void SetUp() override
        {
            ProcessorTest::SetUp();
            // The launcher opens nothing. It keeps the latest request, replacing any earlier one,
            // for closeDialog to answer.
            functions = std::make_unique<PresetFunctions> (presets(), [this] (auto kind, auto onClose)
            {
                openDialog = Dialog { kind, std::move (onClose) };
            });
            // This is the name-to-function lookup. call and start use at(), so an unknown name
            // throws instead of adding an empty entry.
            for (auto& named : functions->all())
                byName[named.name] = named.function;
        }

        void TearDown() override
        {
            // The pending close callback is dropped before the functions and the preset manager it
            // may refer to are torn down.
            openDialog.reset();
            functions.reset();
            ProcessorTest::TearDown();
        }

        /** Calls a function and returns its result, or nothing when it has not completed. */
        std::optional<juce::var> call (const char* name, juce::Array<juce::var> arguments = {})
        {
            std::optional<juce::var> result;
            // result is captured by reference, so it holds a value only if the completion runs
            // inside this call.
            byName.at (name) (arguments, [&result] (juce::var value) { result = value; });
            return result;
        }

        /** Starts a call that completes later; its result lands in the returned slot. */
        std::shared_ptr<std::optional<juce::var>> start (const char* name)
        {
            // The slot is shared with the completion, so a result delivered later, by closeDialog,
            // still lands where the test reads it.
            auto slot = std::make_shared<std::optional<juce::var>>();
            byName.at (name) ({}, [slot] (juce::var value) { *slot = value; });
            return slot;
        }

        void closeDialog (const Files& chosen)
        {
            // An ASSERT in a void helper returns only from the helper, and the calling test
            // carries on with its checks.
            ASSERT_TRUE (openDialog.has_value());
            // The dialog is moved out and the slot cleared before onClose runs, so a dialog opened
            // from within the callback is kept rather than wiped afterwards.
            auto dialog = std::move (*openDialog);
            openDialog.reset();
            dialog.onClose (chosen);
        }

        static void expectResult (const std::optional<juce::var>& result, bool success, const juce::String& name)
        {
            ASSERT_TRUE (result.has_value());
            auto* object = result->getDynamicObject();
            ASSERT_NE (object, nullptr);
            const auto& properties = object->getProperties();
            // Both the order of the two properties and their names are checked, not just their
            // presence.
            ASSERT_EQ (properties.size(), 2);
            EXPECT_EQ (properties.getName (0).toString(), juce::String ("success"));
            EXPECT_EQ (properties.getName (1).toString(), juce::String ("name"));
            EXPECT_TRUE (properties.getValueAt (0).isBool());
            EXPECT_EQ ((bool) properties.getValueAt (0), success);
            EXPECT_EQ (properties.getValueAt (1).toString(), name);
        }

        struct Dialog
        {
            PresetFunctions::DialogKind kind;
            std::function<void (const Files&)> onClose;
        };

        std::unique_ptr<PresetFunctions> functions;
        std::map<juce::String, PresetFunctions::NativeFunction> byName;
        std::optional<Dialog> openDialog;
    };

    // The factory presets in the order getPresetList returns them: alphabetical by name.
    const juce::StringArray factoryNames { "Aggressive Smash", "Bass Control", "Drum Punch", "Gentle Glue",
                                           "Mastering Touch", "Natural Dynamics", "Parallel Crush", "Vocal Smooth" };
}

TEST_F (PresetFunctionTest, registersTheTenFunctionsInOrder)
{
    juce::StringArray names;
    for (auto& named : functions->all())
        names.add (named.name);
    EXPECT_EQ (names, juce::StringArray ({ "savePreset", "savePresetWithDialog", "loadPreset", "getPresetList",
                                           "getCurrentPreset", "selectNextPreset", "selectPreviousPreset",
                                           "deletePreset", "isFactoryPreset", "loadPresetFromFile" }));
}

TEST_F (PresetFunctionTest, firstStartListsFactoryPresetsAndStepsFromDefault)
{
    const auto list = call ("getPresetList");
    ASSERT_TRUE (list.has_value() && list->isArray());
    juce::StringArray names;
    for (const auto& name : *list->getArray())
    {
        EXPECT_TRUE (name.isString());
        names.add (name.toString());
    }
    // On first start the list holds only the eight factory presets.
    EXPECT_EQ (names, factoryNames);

    EXPECT_EQ (call ("getCurrentPreset")->toString(), juce::String ("Default"));
    // From Default, both directions return the first name, and neither loads it: current stays
    // Default.
    EXPECT_EQ (call ("selectNextPreset")->toString(), juce::String ("Aggressive Smash"));
    EXPECT_EQ (call ("selectPreviousPreset")->toString(), juce::String ("Aggressive Smash"));
    EXPECT_EQ (call ("getCurrentPreset")->toString(), juce::String ("Default")) << "stepping loads nothing";
}

TEST_F (PresetFunctionTest, nameFunctionsTakeTheFirstArgumentsText)
{
    struct NameCase
    {
        const char* function;
        juce::Array<juce::var> arguments;
        bool expected;
        const char* log;
    };

    // A number argument is taken as its text, so 42 saves and loads a preset called "42". Extra
    // arguments are ignored. A missing, empty or void name returns false and logs nothing. Factory
    // names refuse save and delete with a log line, while deleting a user name logs nothing.
    const NameCase cases[]
    {
        { "savePreset", { "Gentle Glue" }, false, "[PresetManager] Cannot overwrite factory preset: Gentle Glue\n" },
        { "savePreset", { "Mine", "ignored" }, true, "[PresetManager] Preset saved: Mine\n" },
        { "savePreset", { 42 }, true, "[PresetManager] Preset saved: 42\n" },
        { "savePreset", {}, false, "" },
        { "savePreset", { "" }, false, "" },
        { "loadPreset", { "Gentle Glue" }, true, "[PresetManager] Preset loaded: Gentle Glue\n" },
        { "loadPreset", { 42 }, true, "[PresetManager] Preset loaded: 42\n" },
        { "loadPreset", {}, false, "" },
        { "loadPreset", { "" }, false, "" },
        { "loadPreset", { juce::var() }, false, "" },
        { "isFactoryPreset", { "Drum Punch" }, true, "" },
        { "isFactoryPreset", { "Mine" }, false, "" },
        { "isFactoryPreset", {}, false, "" },
        { "isFactoryPreset", { "" }, false, "" },
        { "deletePreset", { "Drum Punch" }, false, "[PresetManager] Cannot delete factory preset: Drum Punch\n" },
        { "deletePreset", { "Mine" }, true, "" },
        { "deletePreset", { 42 }, true, "" },
        { "deletePreset", {}, false, "" },
        { "deletePreset", { "" }, false, "" },
    };

    // Cases run in order and share state: "Mine" and "42" must be saved before they are loaded or
    // deleted.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.function << " with " << c.arguments.size() << " argument(s) "
                                         << (c.arguments.isEmpty() ? juce::String() : c.arguments[0].toString()));
        CapturedLog log;
        const auto result = call (c.function, c.arguments);
        ASSERT_TRUE (result.has_value()) << "completes before it returns";
        EXPECT_TRUE (result->isBool());
        EXPECT_EQ ((bool) *result, c.expected);
        EXPECT_EQ (log.text(), juce::String (c.log));
    }

    // Loading "42" made it current, and deleting it afterwards reset the current preset to
    // Default.
    EXPECT_EQ (call ("getCurrentPreset")->toString(), juce::String ("Default")) << "the current preset was deleted";
}

TEST_F (PresetFunctionTest, loadingAFactoryPresetMakesItCurrent)
{
    // The refused save of a factory name changes nothing. Loading it then makes it current and
    // applies its values: threshold 0.8 gives -60 + 0.8 × 60 = -12.
    EXPECT_FALSE ((bool) *call ("savePreset", { "Gentle Glue" }));
    EXPECT_TRUE ((bool) *call ("loadPreset", { "Gentle Glue" }));
    EXPECT_EQ (call ("getCurrentPreset")->toString(), juce::String ("Gentle Glue"));
    EXPECT_NEAR (realValue (ParameterIds::threshold), -12.0f, gridTolerance);
}

TEST_F (PresetFunctionTest, saveDialogStoresIntoTheUserFolderUnderTheChosenName)
{
    auto cancelled = start ("savePresetWithDialog");
    // The completion waits for the dialog, so the slot stays empty until closeDialog runs.
    EXPECT_FALSE (cancelled->has_value()) << "completes only when the dialog closes";
    ASSERT_EQ (openDialog->kind, PresetFunctions::DialogKind::save);
    // Closing with no file is a cancel: success is false and the name is empty.
    closeDialog ({});
    expectResult (*cancelled, false, "");

    // Another folder and another extension: only the name counts.
    auto saved = start ("savePresetWithDialog");
    // Only the stem of the chosen file becomes the preset name. The preset is stored in the user
    // folder as .json, and nothing is written at the chosen path.
    closeDialog ({ home.getChildFile ("Desktop/Club Mix.txt") });
    expectResult (*saved, true, "Club Mix");
    EXPECT_TRUE (userFolder().getChildFile ("Club Mix.json").existsAsFile());
    EXPECT_FALSE (home.getChildFile ("Desktop/Club Mix.txt").exists());

    CapturedLog log;
    auto refused = start ("savePresetWithDialog");
    // Choosing a factory name through the dialog is refused with the same log line as a direct
    // save.
    closeDialog ({ userFolder().getChildFile ("Gentle Glue.json") });
    expectResult (*refused, false, "");
    EXPECT_EQ (log.text(), juce::String ("[PresetManager] Cannot overwrite factory preset: Gentle Glue\n"));
}

TEST_F (PresetFunctionTest, openDialogLoadsTheChosenFileWhereItLies)
{
    auto cancelled = start ("loadPresetFromFile");
    ASSERT_EQ (openDialog->kind, PresetFunctions::DialogKind::open);
    closeDialog ({});
    expectResult (*cancelled, false, "");

    const auto elsewhere = home.getChildFile ("Desktop/Club Mix.json");
    elsewhere.getParentDirectory().createDirectory();
    // A file outside the user folder is read where it lies, and its stem becomes the current
    // preset's name; threshold 0.5 gives -30.
    ASSERT_TRUE (elsewhere.replaceWithText (R"({"parameters": {"threshold": 0.5}})"));
    auto loaded = start ("loadPresetFromFile");
    closeDialog ({ elsewhere });
    expectResult (*loaded, true, "Club Mix");
    EXPECT_NEAR (realValue (ParameterIds::threshold), -30.0f, gridTolerance);
    EXPECT_EQ (call ("getCurrentPreset")->toString(), juce::String ("Club Mix"));

    const auto notAnObject = home.getChildFile ("Desktop/Broken.json");
    // A valid JSON array is not an object, so the load fails, logs the full path and leaves every
    // value as it was.
    ASSERT_TRUE (notAnObject.replaceWithText ("[1, 2, 3]"));
    const auto before = allRealValues();
    CapturedLog log;
    auto rejected = start ("loadPresetFromFile");
    closeDialog ({ notAnObject });
    expectResult (*rejected, false, "");
    EXPECT_EQ (log.text(), "[PresetManager] Failed to parse preset file: " + notAnObject.getFullPathName() + "\n");
    EXPECT_EQ (allRealValues(), before);
}

TEST_F (PresetFunctionTest, functionsWithoutANameIgnoreTheirArguments)
{
    // Drum Punch is made current so that stepping starts from a position other than Default.
    ASSERT_TRUE ((bool) *call ("loadPreset", { "Drum Punch" }));
    const juce::Array<juce::var> argumentSets[] { {}, { "Gentle Glue" }, { "" }, { 42 }, { juce::var(), "x" } };

    for (const char* function : { "getPresetList", "getCurrentPreset", "selectNextPreset", "selectPreviousPreset" })
    {
        const auto expected = call (function);
        ASSERT_TRUE (expected.has_value());
        for (const auto& arguments : argumentSets)
            EXPECT_EQ (juce::JSON::toString (*call (function, arguments)), juce::JSON::toString (*expected))
                << function << " with " << arguments.size() << " argument(s)";
    }
    // These are Drum Punch's neighbours in the alphabetical list: Gentle Glue follows it and Bass
    // Control precedes it.
    EXPECT_EQ (call ("selectNextPreset")->toString(), juce::String ("Gentle Glue"));
    EXPECT_EQ (call ("selectPreviousPreset")->toString(), juce::String ("Bass Control"));
}
