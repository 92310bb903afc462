// The preset library on disk and the preset operations: listing, stepping, loading, saving, deleting.

#include "PresetTestSupport.h"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace
{
    // Kept in the library's listing order, because the listing tests compare getPresetList against
    // this array directly and other tests walk it to reach each factory file.
    const juce::StringArray factoryNames { "Aggressive Smash", "Bass Control", "Drum Punch", "Gentle Glue",
                                           "Mastering Touch", "Natural Dynamics", "Parallel Crush", "Vocal Smooth" };

    /** Every file below a folder with its content, to show that an operation touched nothing. */
    std::map<juce::String, juce::String> snapshotOf (const juce::File& folder)
    {
        // Keys are paths relative to the folder and values are file contents. Comparing two
        // snapshots therefore catches a file anywhere below the folder that was created, deleted,
        // renamed or rewritten. The search is recursive and does not follow symbolic links.
        std::map<juce::String, juce::String> files;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            files[file.getRelativePathFrom (folder)] = file.loadFileAsString();
        return files;
    }
}

using PresetLibraryTest = ProcessorTest;

//==============================================================================
TEST_F (FreshHomeTest, FirstStartCreatesBothFoldersAndTheEightFactoryFiles)
{
    // The home is fresh, so the library must not exist until the processor's constructor creates
    // it.
    ASSERT_FALSE (libraryRoot().exists());

    CapturedLog log;
    HalvardAudioProcessor processor;

    // Constructing the processor builds the library. The log must hold exactly this one line,
    // counting all eight factory files as written.
    EXPECT_EQ (log.text(), "[PresetManager] Factory presets initialized: 8\n");
    EXPECT_TRUE (factoryFolder().isDirectory());
    EXPECT_TRUE (userFolder().isDirectory());
    // Exactly eight entries, so no temporary file or stray folder is left in the factory folder.
    EXPECT_EQ (factoryFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 8);
    for (const auto& name : factoryNames)
        EXPECT_TRUE (factoryFolder().getChildFile (name + ".json").existsAsFile()) << name;
    // The directory reported is the library root, which is the parent of both the Factory and User
    // folders.
    EXPECT_EQ (processor.presetManager.getPresetsDirectory(), libraryRoot());
}

// Each new processor rewrites the factory files. One file is edited and another removed, and a
// second instance must restore the exact original text and recreate the missing file.
TEST_F (PresetLibraryTest, NextInstanceRestoresEditedAndDeletedFactoryFiles)
{
    const auto drumPunch = factoryFolder().getChildFile ("Drum Punch.json");
    const auto vocalSmooth = factoryFolder().getChildFile ("Vocal Smooth.json");
    const auto original = drumPunch.loadFileAsString();
    // Changes the stored knee entry so the file no longer matches what the plug-in writes.
    ASSERT_TRUE (drumPunch.replaceWithText (original.replace ("\"knee\": 0.2", "\"knee\": 0.9")));
    ASSERT_TRUE (vocalSmooth.deleteFile());

    HalvardAudioProcessor nextInstance;

    EXPECT_EQ (drumPunch.loadFileAsString(), original);
    EXPECT_TRUE (vocalSmooth.existsAsFile());
}

// A file placed in the factory folder by hand is kept by the next instance and treated like any
// factory preset. It loads, but saving or deleting under its name is refused, and its text stays
// as written.
TEST_F (PresetLibraryTest, HandCopiedFactoryFileSurvivesAndIsProtected)
{
    const auto copied = factoryFolder().getChildFile ("House Glue.json");
    ASSERT_TRUE (copied.replaceWithText (R"({"parameters": {"knee": 0.5}})"));

    HalvardAudioProcessor nextInstance;
    auto& manager = nextInstance.presetManager;

    EXPECT_TRUE (copied.existsAsFile());
    EXPECT_TRUE (manager.isFactoryPreset ("House Glue"));
    EXPECT_TRUE (manager.getPresetList().contains ("House Glue"));
    // It loads even though its parameters object sets only the knee.
    EXPECT_TRUE (manager.loadPreset ("House Glue"));
    EXPECT_FALSE (manager.savePreset ("House Glue"));
    EXPECT_FALSE (manager.deletePreset ("House Glue"));
    EXPECT_EQ (copied.loadFileAsString(), R"({"parameters": {"knee": 0.5}})");
}

//==============================================================================
TEST_F (PresetLibraryTest, ListsFactoryAndUserNamesOnceSortedIgnoringCase)
{
    EXPECT_EQ (presets().getPresetList(), factoryNames);

    // Saving the same name twice must still produce a single list entry.
    ASSERT_TRUE (presets().savePreset ("bass boost"));
    ASSERT_TRUE (presets().savePreset ("bass boost"));
    // Placed by hand: a user file with a factory name, a file of another type and a folder.
    ASSERT_TRUE (userFolder().getChildFile ("Gentle Glue.json").replaceWithText ("{}"));
    ASSERT_TRUE (userFolder().getChildFile ("notes.txt").replaceWithText ("{}"));
    // A directory whose name ends in .json must not be listed as a preset.
    ASSERT_TRUE (userFolder().getChildFile ("Folder.json").createDirectory());

    // Sorting ignores case, so "bass boost" falls between "Aggressive Smash" and "Bass Control"
    // ("bass b" sorts before "bass c"). "Gentle Glue" appears once although both folders hold it,
    // and notes.txt and the folder are left out.
    EXPECT_EQ (presets().getPresetList(),
               juce::StringArray ({ "Aggressive Smash", "bass boost", "Bass Control", "Drum Punch", "Gentle Glue",
                                    "Mastering Touch", "Natural Dynamics", "Parallel Crush", "Vocal Smooth" }));
}

TEST_F (PresetLibraryTest, ListIsEmptyWithoutFolders)
{
    // With the whole library removed, listing returns an empty array rather than failing.
    ASSERT_TRUE (libraryRoot().deleteRecursively());
    EXPECT_TRUE (presets().getPresetList().isEmpty());
}

//==============================================================================
struct SteppingCase
{
    const char* current;
    const char* next;
    const char* previous;
};

class PresetSteppingTest : public ProcessorTest,
                           public testing::WithParamInterface<SteppingCase>
{
};

TEST_P (PresetSteppingTest, StepsThroughTheSortedListWithoutLoading)
{
    const auto& testCase = GetParam();
    // Only the name is set and nothing is loaded; the values captured next show that stepping
    // loads nothing either.
    presets().setCurrentPresetName (testCase.current);
    const auto valuesBefore = allRealValues();

    EXPECT_EQ (presets().getNextPresetName(), testCase.next);
    EXPECT_EQ (presets().getPreviousPresetName(), testCase.previous);
    EXPECT_EQ (presets().getCurrentPresetName(), testCase.current);
    EXPECT_EQ (allRealValues(), valuesBefore);
}

// Each case gives the neighbours one step forward and back in the sorted factory list, wrapping at
// both ends. From "Vocal Smooth", the last entry, next is the first; from "Aggressive Smash", the
// first, previous is "Vocal Smooth". A name not in the list, such as "Default" or "Club Mix",
// gives the first entry in both directions.
INSTANTIATE_TEST_SUITE_P (PresetLibrary, PresetSteppingTest, testing::Values (
    SteppingCase { "Default", "Aggressive Smash", "Aggressive Smash" },
    SteppingCase { "Drum Punch", "Gentle Glue", "Bass Control" },
    SteppingCase { "Vocal Smooth", "Aggressive Smash", "Parallel Crush" },
    SteppingCase { "Aggressive Smash", "Bass Control", "Vocal Smooth" },
    SteppingCase { "drum punch", "Aggressive Smash", "Aggressive Smash" }, // names compare case-sensitively
    SteppingCase { "Club Mix", "Aggressive Smash", "Aggressive Smash" }),
    [] (const testing::TestParamInfo<SteppingCase>& info) { return "from" + testNameFrom (info.param.current); });

// With both folders gone the list is empty, so either step returns the current name unchanged.
TEST_F (PresetLibraryTest, SteppingInAnEmptyLibraryKeepsTheCurrentName)
{
    ASSERT_TRUE (factoryFolder().deleteRecursively());
    ASSERT_TRUE (userFolder().deleteRecursively());
    presets().setCurrentPresetName ("Club Mix");

    EXPECT_EQ (presets().getNextPresetName(), "Club Mix");
    EXPECT_EQ (presets().getPreviousPresetName(), "Club Mix");
}

//==============================================================================
struct FactoryPresetCase
{
    const char* name;
    // Expected values in the engine's real units rather than normalised positions; autoGain is 0
    // or 1.
    float threshold, ratio, attack, release, knee, outputGain, autoGain;
};

class FactoryPresetLoadTest : public ProcessorTest,
                              public testing::WithParamInterface<FactoryPresetCase>
{
};

TEST_P (FactoryPresetLoadTest, LoadingGivesTheIntendedRealValues)
{
    const auto& expected = GetParam();
    CapturedLog log;

    ASSERT_TRUE (presets().loadPreset (expected.name));

    // A successful load logs one line naming the preset and makes it the current name.
    EXPECT_EQ (log.text(), "[PresetManager] Preset loaded: " + juce::String (expected.name) + "\n");
    EXPECT_EQ (presets().getCurrentPresetName(), expected.name);
    EXPECT_NEAR (realValue (ParameterIds::threshold), expected.threshold, gridTolerance);
    EXPECT_NEAR (realValue (ParameterIds::ratio), expected.ratio, gridTolerance);
    EXPECT_NEAR (realValue (ParameterIds::attackTime), expected.attack, gridTolerance);
    EXPECT_NEAR (realValue (ParameterIds::releaseTime), expected.release, gridTolerance);
    EXPECT_NEAR (realValue (ParameterIds::knee), expected.knee, gridTolerance);
    EXPECT_NEAR (realValue (ParameterIds::outputGain), expected.outputGain, gridTolerance);
    // Auto gain is a switch, so it is compared exactly rather than within the grid tolerance.
    EXPECT_EQ (realValue (ParameterIds::autoGain), expected.autoGain);
}

// Parallel Crush is the only case with auto gain off and a nonzero output gain of 12. A load that
// ignored either of those parameters would fail at least here.
INSTANTIATE_TEST_SUITE_P (PresetLibrary, FactoryPresetLoadTest, testing::Values (
    FactoryPresetCase { "Gentle Glue",      -12.0f,  2.0f, 30.0f, 300.0f, 12.0f,  0.0f, 1.0f },
    FactoryPresetCase { "Vocal Smooth",     -18.0f,  3.0f, 15.0f, 200.0f,  8.0f,  0.0f, 1.0f },
    FactoryPresetCase { "Drum Punch",       -15.0f,  4.0f,  1.0f,  50.0f,  4.0f,  0.0f, 1.0f },
    FactoryPresetCase { "Bass Control",     -20.0f,  4.0f,  5.0f, 150.0f,  6.0f,  0.0f, 1.0f },
    FactoryPresetCase { "Mastering Touch",  -10.0f,  1.5f, 20.0f, 400.0f, 10.0f,  0.0f, 1.0f },
    FactoryPresetCase { "Aggressive Smash", -30.0f, 10.0f,  0.5f,  80.0f,  2.0f,  0.0f, 1.0f },
    FactoryPresetCase { "Natural Dynamics", -16.0f,  2.5f, 25.0f, 250.0f, 14.0f,  0.0f, 1.0f },
    FactoryPresetCase { "Parallel Crush",   -40.0f, 20.0f,  0.1f,  60.0f,  0.0f, 12.0f, 0.0f }),
    [] (const testing::TestParamInfo<FactoryPresetCase>& info) { return testNameFrom (info.param.name); });

TEST_F (PresetLibraryTest, FactoryFileWinsOverAUserFileOfTheSameName)
{
    // The user file sets a different knee. Loading must still give the factory value of 12, and
    // deleting by that name is refused and leaves the user file in place.
    ASSERT_TRUE (userFolder().getChildFile ("Gentle Glue.json").replaceWithText (R"({"parameters": {"knee": 0.0}})"));

    ASSERT_TRUE (presets().loadPreset ("Gentle Glue"));

    EXPECT_NEAR (realValue (ParameterIds::knee), 12.0f, gridTolerance);
    EXPECT_FALSE (presets().deletePreset ("Gentle Glue"));
    EXPECT_TRUE (userFolder().getChildFile ("Gentle Glue.json").existsAsFile());
}

TEST_F (PresetLibraryTest, LoadingAPresetIsOneGestureOverEveryParameterItSets)
{
    // What a host hears, in order: "begin id", "value id", "end id".
    struct HostEvents final : juce::AudioProcessorListener
    {
        explicit HostEvents (juce::AudioProcessor& processorIn) : processor (processorIn) {}

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add ("value", index); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ("begin", index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ("end", index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void add (const char* kind, int index)
        {
            // The listener receives only an index, so the parameter ID is looked up through the
            // processor's parameter list.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
            events.push_back (juce::String (kind) + " " + parameter->getParameterID());
        }

        juce::AudioProcessor& processor;
        std::vector<juce::String> events;
    };

    HostEvents host (*processor);
    // The listener is removed before the ASSERT, so an early return on failure cannot leave the
    // processor pointing at this local object.
    processor->addListener (&host);
    const auto loaded = presets().loadPreset ("Drum Punch");
    processor->removeListener (&host);
    ASSERT_TRUE (loaded);

    const auto count = [&] (const char* kind)
    { return std::count_if (host.events.begin(), host.events.end(), [&] (const auto& e) { return e.startsWith (kind); }); };
    // Every event before the first value change must be a begin, and every event after the last
    // must be an end. So all gestures open before any value moves and close after the last one.
    const auto firstValue = std::find_if (host.events.begin(), host.events.end(), [] (const auto& e) { return e.startsWith ("value"); });
    const auto lastValue = std::find_if (host.events.rbegin(), host.events.rend(), [] (const auto& e) { return e.startsWith ("value"); });

    // Seven gestures, one begin and one end per parameter, matching the seven values each factory
    // preset case checks.
    EXPECT_EQ (count ("begin"), 7);
    EXPECT_EQ (count ("end"), 7);
    EXPECT_GT (count ("value"), 0);
    EXPECT_TRUE (std::all_of (host.events.begin(), firstValue, [] (const auto& e) { return e.startsWith ("begin"); }));
    EXPECT_TRUE (std::all_of (host.events.rbegin(), lastValue, [] (const auto& e) { return e.startsWith ("end"); }));
}

TEST_F (PresetLibraryTest, LoadingAMissingNameFailsWithItsMessage)
{
    // "Default" is the startup name but has no file, so loading it fails like any other missing
    // preset.
    for (const juce::String name : { "Default", "Nothing Here" })
    {
        CapturedLog log;
        EXPECT_FALSE (presets().loadPreset (name));
        EXPECT_EQ (log.text(), "[PresetManager] Preset not found: " + name + "\n");
    }
    // Failed loads leave the current name at its startup value.
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (PresetLibraryTest, LoadingAnEmptyNameOrABrokenFileFailsSilentlyAndChangesNothing)
{
    // Valid JSON, but an array rather than an object, so it counts as broken. Unlike
    // loadPresetFromFile, loadPreset logs nothing for it.
    ASSERT_TRUE (userFolder().getChildFile ("Broken.json").replaceWithText (R"([{"parameters": {"knee": 1}}])"));
    const auto valuesBefore = allRealValues();
    CapturedLog log;

    EXPECT_FALSE (presets().loadPreset (""));
    EXPECT_FALSE (presets().loadPreset ("Broken"));

    EXPECT_EQ (log.text(), "");
    EXPECT_EQ (allRealValues(), valuesBefore);
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

//==============================================================================
TEST_F (PresetLibraryTest, LoadingAFileFromOutsideTheLibraryNamesThePresetAfterTheFile)
{
    // create also makes the Desktop folder, so the file sits in the test home but outside the
    // library.
    const auto desktopFile = home.getChildFile ("Desktop/Club Mix.json");
    ASSERT_TRUE (desktopFile.create());
    ASSERT_TRUE (desktopFile.replaceWithText (R"({"parameters": {"ratio": 0.5}})"));
    CapturedLog log;

    ASSERT_TRUE (presets().loadPresetFromFile (desktopFile));

    EXPECT_EQ (log.text(), "[PresetManager] Preset loaded from file: " + desktopFile.getFullPathName() + "\n");
    EXPECT_EQ (presets().getCurrentPresetName(), "Club Mix");
    // File values are read as normalised positions: a stored 0.5 gives a real ratio of 10.5.
    EXPECT_NEAR (realValue (ParameterIds::ratio), 10.5f, gridTolerance);
    // The name comes from the file name without its extension but is not added to the list.
    // Stepping from it therefore gives the first entry, as for any unlisted name.
    EXPECT_FALSE (presets().getPresetList().contains ("Club Mix"));
    EXPECT_EQ (presets().getNextPresetName(), "Aggressive Smash");
    EXPECT_TRUE (desktopFile.existsAsFile()) << "read in place, not moved";
}

TEST_F (PresetLibraryTest, LoadingAMissingOrInvalidFileReportsItsPath)
{
    // Three failures are checked: a path that does not exist, a file that parses to an array, and
    // a folder. The first two each log their own message with the full path.
    const auto missing = home.getChildFile ("Desktop/Missing.json");
    const auto notAnObject = home.getChildFile ("Desktop/List.json");
    ASSERT_TRUE (notAnObject.create());
    ASSERT_TRUE (notAnObject.replaceWithText ("[0.5]"));
    const auto valuesBefore = allRealValues();

    {
        CapturedLog log;
        EXPECT_FALSE (presets().loadPresetFromFile (missing));
        EXPECT_EQ (log.text(), "[PresetManager] File not found: " + missing.getFullPathName() + "\n");
    }
    {
        CapturedLog log;
        EXPECT_FALSE (presets().loadPresetFromFile (notAnObject));
        EXPECT_EQ (log.text(), "[PresetManager] Failed to parse preset file: " + notAnObject.getFullPathName() + "\n");
    }
    EXPECT_FALSE (presets().loadPresetFromFile (home.getChildFile ("Desktop"))) << "a folder is not a file";
    // None of the three failures changes a parameter or the current name.
    EXPECT_EQ (allRealValues(), valuesBefore);
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

//==============================================================================
TEST_F (PresetLibraryTest, SavingAFactoryNameIsRefusedAndTouchesNoFile)
{
    // The whole library is captured, to show that the refusal creates, changes and removes no
    // file.
    const auto before = snapshotOf (libraryRoot());
    CapturedLog log;

    EXPECT_FALSE (presets().savePreset ("Gentle Glue"));

    EXPECT_EQ (log.text(), "[PresetManager] Cannot overwrite factory preset: Gentle Glue\n");
    EXPECT_EQ (snapshotOf (libraryRoot()), before);
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (PresetLibraryTest, SavingAgainUnderTheSameNameReplacesTheFile)
{
    const auto file = userFolder().getChildFile ("Mine.json");
    ASSERT_TRUE (presets().savePreset ("Mine"));

    // Changes a value between the two saves, so the second write shows up in the file.
    setReal (ParameterIds::autoGain, 1.0f);
    CapturedLog log;
    ASSERT_TRUE (presets().savePreset ("Mine"));

    EXPECT_EQ (log.text(), "[PresetManager] Preset saved: Mine\n");
    EXPECT_EQ (presets().getCurrentPresetName(), "Mine");
    // The file holds values under "parameters", keyed by parameter ID; here auto_gain is stored as
    // 1.0.
    EXPECT_EQ (juce::JSON::parse (file.loadFileAsString())["parameters"]["auto_gain"], juce::var (1.0));
    // Exactly one entry remains, so the second save replaced Mine.json and left no temporary or
    // backup file.
    EXPECT_EQ (userFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // Switching auto gain off and loading again shows that the 1 comes from the saved file, not
    // the live state.
    setReal (ParameterIds::autoGain, 0.0f);
    ASSERT_TRUE (presets().loadPreset ("Mine"));
    EXPECT_EQ (realValue (ParameterIds::autoGain), 1.0f);
}

TEST_F (PresetLibraryTest, SavingAnEmptyNameFailsSilently)
{
    CapturedLog log;
    EXPECT_FALSE (presets().savePreset (""));
    EXPECT_EQ (log.text(), "");
    // No file is written for an empty name.
    EXPECT_EQ (userFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

//==============================================================================
TEST_F (PresetLibraryTest, DeletingTheCurrentPresetResetsTheNameButNotTheParameters)
{
    // The knee is set to 17 before saving, so the check after deletion shows that parameters are
    // not reset.
    setReal (ParameterIds::knee, 17.0f);
    ASSERT_TRUE (presets().savePreset ("Current"));
    CapturedLog log;

    EXPECT_TRUE (presets().deletePreset ("Current"));

    EXPECT_EQ (log.text(), "");
    EXPECT_FALSE (userFolder().getChildFile ("Current.json").exists());
    // Deleting the current preset silently puts the name back to "Default".
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
    EXPECT_NEAR (realValue (ParameterIds::knee), 17.0f, gridTolerance);
}

TEST_F (PresetLibraryTest, DeletingAnotherPresetKeepsTheCurrentName)
{
    ASSERT_TRUE (presets().savePreset ("Other"));
    // Saving sets the current name, so "current" is current from here on.
    ASSERT_TRUE (presets().savePreset ("current"));

    EXPECT_TRUE (presets().deletePreset ("Other"));
    EXPECT_EQ (presets().getCurrentPresetName(), "current");

    ASSERT_TRUE (presets().savePreset ("Current")); // differs only in case: not the current name
    // Saving "Current" made it the current name. Loading "current" brings back the lowercase name
    // before the case-distinct one is deleted.
    ASSERT_TRUE (presets().loadPreset ("current"));
    EXPECT_TRUE (presets().deletePreset ("Current"));
    EXPECT_EQ (presets().getCurrentPresetName(), "current");
}

TEST_F (PresetLibraryTest, DeletingFactoryOrMissingPresetsFails)
{
    {
        CapturedLog log;
        // A factory name is refused with a message. A name never saved and an empty name fail
        // without one.
        EXPECT_FALSE (presets().deletePreset ("Drum Punch"));
        EXPECT_EQ (log.text(), "[PresetManager] Cannot delete factory preset: Drum Punch\n");
    }
    {
        CapturedLog log;
        EXPECT_FALSE (presets().deletePreset ("Never Saved"));
        EXPECT_FALSE (presets().deletePreset (""));
        EXPECT_EQ (log.text(), "");
    }
    EXPECT_TRUE (factoryFolder().getChildFile ("Drum Punch.json").existsAsFile());
}

//==============================================================================
// A name is used as a file name inside one of the two folders and nowhere else.
class UnsafePresetNameTest : public ProcessorTest,
                             public testing::WithParamInterface<const char*>
{
};

// Each name is rejected by isSafePresetName and then passed to every operation. All must refuse
// it, and the home snapshot, parameter values and current name must stay unchanged.
TEST_P (UnsafePresetNameTest, IsRefusedByEveryOperationWithoutTouchingAFile)
{
    const juce::String name = juce::String::fromUTF8 (GetParam());

    // Files that such a name could reach if it were used as a path.
    const auto presetJson = R"({"parameters": {"threshold": 0.0}})";
    // Decoy presets sit at the library root, the home folder and inside the user folder, where a
    // name used as a relative or absolute path could land. The snapshot taken afterwards covers
    // all three.
    ASSERT_TRUE (libraryRoot().getChildFile ("victim.json").replaceWithText (presetJson));
    ASSERT_TRUE (home.getChildFile ("victim.json").replaceWithText (presetJson));
    ASSERT_TRUE (userFolder().getChildFile ("victim.json").replaceWithText (presetJson));
    const auto homeBefore = snapshotOf (home);
    const auto valuesBefore = allRealValues();

    EXPECT_FALSE (KestrunePresetManager::isSafePresetName (name));
    EXPECT_FALSE (presets().isFactoryPreset (name));
    EXPECT_FALSE (presets().loadPreset (name));
    EXPECT_FALSE (presets().savePreset (name));
    EXPECT_FALSE (presets().deletePreset (name));

    EXPECT_EQ (snapshotOf (home), homeBefore);
    EXPECT_EQ (allRealValues(), valuesBefore);
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

// The names cover: empty and dot-only names, traversal with forward slashes and backslashes, an
// absolute path, a subfolder path, and names holding the control characters tab, newline, 0x01 and
// 0x7f.
INSTANTIATE_TEST_SUITE_P (PresetLibrary, UnsafePresetNameTest, testing::Values (
    "", ".", "..", "../victim", "../../../victim", "../User/victim", "/tmp/victim", "User/victim",
    "..\\victim", "tab\tname", "line\nbreak", "nul\x01", "delete\x7f"),
    [] (const testing::TestParamInfo<const char*>& info) { return testNameFrom (info.param); });

TEST_F (PresetLibraryTest, NamesThatLookLikePathsButAreNotStayInsideTheUserFolder)
{
    // Each name starts with a tilde, holds dots or spaces, or is given as non-ASCII UTF-8 bytes.
    // Each is accepted and must round-trip through save, list, load and delete.
    for (const auto* utf8Name : { "~", "~root", "...", "..name", "name..", " Spaced ", "\xc3\x9c" "ber Glue" })
    {
        const auto name = juce::String::fromUTF8 (utf8Name);
        const auto files = userFolder().findChildFiles (juce::File::findFiles, false, "*");

        EXPECT_TRUE (presets().savePreset (name)) << name;
        // Exactly one more file appears in the user folder, so the name became a single file there
        // and not a path anywhere else.
        ASSERT_EQ (files.size() + 1, userFolder().findChildFiles (juce::File::findFiles, false, "*").size());
        EXPECT_TRUE (presets().getPresetList().contains (name)) << name;
        EXPECT_TRUE (presets().loadPreset (name)) << name;
        EXPECT_TRUE (presets().deletePreset (name)) << name;
    }
    // Every delete removed its own file, leaving the user folder empty.
    EXPECT_EQ (userFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    // getChildFile would read a leading '~' as a home folder: check the working folder by its full path.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory().getFullPathName();
    EXPECT_FALSE (juce::File (workingFolder + "/~.json").exists());
    EXPECT_FALSE (juce::File (workingFolder + "/~root.json").exists());
}

//==============================================================================
/** Makes writes beyond a few bytes fail, as on a full disk. Works for root too, unlike permissions. */
class ScopedFileSizeLimit
{
public:
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
    // back to the saved value.
    explicit ScopedFileSizeLimit (rlim_t maximumBytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // a short write instead of a killed process
        rlimit limited = previous;
        limited.rlim_cur = maximumBytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    // Restores the saved limit and the previous SIGXFSZ handler.
    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    // The file size limits in force before construction.
    rlimit previous {};
    // The SIGXFSZ handler that std::signal returned, put back on destruction.
    void (*previousHandler) (int) = nullptr;
};

TEST_F (PresetLibraryTest, FailedWriteKeepsTheOldPresetWholeAndLeavesNoPartialFile)
{
    const auto file = userFolder().getChildFile ("Keep.json");
    ASSERT_TRUE (presets().savePreset ("Keep"));
    const auto savedText = file.loadFileAsString();
    // The save made "Keep" the current name. Resetting it lets the final check show that failed
    // saves do not change the name.
    presets().setCurrentPresetName ("Default");
    // A new threshold, so an overwrite that got through would change the file's text.
    setReal (ParameterIds::threshold, -50.0f);

    bool overwritten = true, created = true;
    {
        // Sixteen bytes is far less than a preset file needs, so both the overwrite and the new
        // file fail.
        ScopedFileSizeLimit diskNearlyFull (16);
        overwritten = presets().savePreset ("Keep");
        created = presets().savePreset ("New");
    }

    EXPECT_FALSE (overwritten);
    EXPECT_FALSE (created);
    // The old file is unchanged byte for byte after the failed overwrite.
    EXPECT_EQ (file.loadFileAsString(), savedText);
    EXPECT_EQ (userFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1)
        << "neither a new preset nor a temporary file is left behind";
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (PresetLibraryTest, IntactFactoryFilesAreLeftAloneAndOnlyRepairsThatLandAreCounted)
{
    // A rewrite goes through a temporary file and a rename, so an untouched file keeps its inode.
    const auto inodeOf = [] (const juce::File& file)
    {
        struct stat info {};
        // Returns 0 when stat fails.
        return stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : (ino_t) 0;
    };

    std::map<juce::String, ino_t> inodes;
    for (const auto& name : factoryNames)
        inodes[name] = inodeOf (factoryFolder().getChildFile (name + ".json"));

    const auto gentleGlue = factoryFolder().getChildFile ("Gentle Glue.json");
    const auto bassControl = factoryFolder().getChildFile ("Bass Control.json");
    const auto original = gentleGlue.loadFileAsString();
    // Rewriting every "0." as "0.1" changes the stored numbers, so the file no longer matches its
    // factory text.
    ASSERT_TRUE (gentleGlue.replaceWithText (original.replace ("0.", "0.1")));
    ASSERT_TRUE (bassControl.deleteFile());

    {
        CapturedLog log;
        // Room for the log line (the capture goes through a file), not for a preset.
        ScopedFileSizeLimit diskNearlyFull (100);
        HalvardAudioProcessor nextInstance;
        // The count includes the six intact files but neither repair, since both writes failed
        // under the limit.
        EXPECT_EQ (log.text(), "[PresetManager] Factory presets initialized: 6\n");
    }

    // The six intact files keep their inodes, so the new instance did not rewrite them.
    for (const auto& name : factoryNames)
        if (name != "Gentle Glue" && name != "Bass Control")
            EXPECT_EQ (inodeOf (factoryFolder().getChildFile (name + ".json")), inodes[name]) << name << " was rewritten";

    CapturedLog log;
    // Without the limit, a further instance repairs both files and counts all eight.
    HalvardAudioProcessor repairingInstance;
    EXPECT_EQ (log.text(), "[PresetManager] Factory presets initialized: 8\n");
    EXPECT_EQ (gentleGlue.loadFileAsString(), original);
    EXPECT_TRUE (bassControl.existsAsFile());
}

TEST_F (PresetLibraryTest, SavingFailsWhenTheUserFolderCannotHoldFiles)
{
    ASSERT_TRUE (userFolder().deleteRecursively());
    // A plain file now occupies the User folder's path, so nothing can be created inside it.
    ASSERT_TRUE (userFolder().replaceWithText ("a file where the folder should be"));
    CapturedLog log;

    EXPECT_FALSE (presets().savePreset ("Nowhere"));

    EXPECT_EQ (log.text(), "");
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
    // The list still holds only the factory names; the file at the User path adds nothing.
    EXPECT_EQ (presets().getPresetList(), factoryNames);
}
