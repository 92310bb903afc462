/*  A scriptable VST3 host for end-to-end tests of the plug-in's editor. It loads a bundle (or, built
    as PeerEditorSession with JUCE's LV2 hosting, an installed LV2 plug-in named by its URI), opens
    the editor in a real top-level window at the screen's top-left corner and answers one command
    per line on standard input, one answer line each on standard output:

        get NAME                 normalised value and host text of a parameter ("get Threshold")
        set NAME NORMALISED      sets a parameter as host automation would
        open / close             opens or closes the editor window; open answers its screen bounds
        scale FACTOR             sets the editor's scale factor as a DAW's GUI scaling does (VST3's
                                 IPlugViewContentScaleSupport), now and for every later editor;
                                 answers the editor's screen bounds, or "scaled" when none is open
        create                   creates the editor without showing it, as hosts do to ask about it
                                 (close destroys it)
        play SECONDS AMPLITUDE   processes a full-scale-relative sine in real time on an audio thread
        pulses SECONDS FRAMES MS silence in blocks of FRAMES frames, with one full-scale block every MS
                                 milliseconds, in real time
        release / prepare        stops playback and releases the plug-in's resources / prepares it again
        keys                     the keys this host's window received since the last call, by their
                                 descriptions separated by "; " ("none" when there were none)
        window                   the X window id of the host's top-level window
        edits                    what the plug-in reported since the last call, as a host sees it:
                                 "begin NAME", "value NAME NORMALISED" and "end NAME", separated by "; "
        preset                   the current preset name, read from the plug-in's saved state
        pid                      this process's id
        quit

    Unknown commands answer "error ...". Everything runs on the message thread. */
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginHost.h"

#include <iostream>
#include <mutex>
#include <unistd.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    void answer (const juce::String& line)
    {
        std::cout << line << std::endl;
    }

    /** Feeds the plug-in a sine wave at real-time pace, as a host's audio thread would. */
    class Playback final : public juce::Thread
    {
    public:
        explicit Playback (juce::AudioPluginInstance& p) : juce::Thread ("playback"), plugin (p) {}
        ~Playback() override { stopThread (2000); }

        void play (double seconds, float amplitude)
        {
            start (seconds, blockSize, amplitude, 0);
        }

        /** Silence in small blocks with one loud block now and then: a meter that shows only the
            last block misses nearly every one of them. */
        void pulses (double seconds, int framesPerBlock, int periodMs)
        {
            start (seconds, framesPerBlock, 0.0f, std::max (1, (int) (periodMs * sampleRate / 1000.0 / framesPerBlock)));
        }

    private:
        void start (double seconds, int framesPerBlock, float amplitude, int loudBlockEvery)
        {
            stopThread (2000);
            frames = framesPerBlock;
            remainingBlocks = (int) (seconds * sampleRate / frames);
            level = amplitude;
            pulsePeriod = loudBlockEvery;
            startThread();
        }

        void run() override
        {
            juce::AudioBuffer<float> buffer (2, frames);
            juce::MidiBuffer midi;
            const auto blockMs = 1000.0 * frames / sampleRate;
            auto next = juce::Time::getMillisecondCounterHiRes();
            for (int block = 0; block < remainingBlocks && ! threadShouldExit(); ++block)
            {
                const bool loudBlock = pulsePeriod > 0 && block % pulsePeriod == 0;
                for (int i = 0; i < frames; ++i)
                {
                    const float sample = loudBlock ? 1.0f : level * std::sin (phase);
                    phase += 2.0f * juce::MathConstants<float>::pi * 220.0f / (float) sampleRate;
                    buffer.setSample (0, i, sample);
                    buffer.setSample (1, i, sample);
                }
                plugin.processBlock (buffer, midi);
                next += blockMs;
                const auto untilNextBlock = next - juce::Time::getMillisecondCounterHiRes();
                if (untilNextBlock > 0)
                    wait ((int) untilNextBlock);
            }
        }

        juce::AudioPluginInstance& plugin;
        int frames = blockSize;
        int remainingBlocks = 0;
        int pulsePeriod = 0;
        float level = 0.0f;
        float phase = 0.0f;
    };

    /** Records the edits the plug-in reports to its host: gestures and value changes, in order. */
    class EditLog final : private juce::AudioProcessorParameter::Listener
    {
    public:
        explicit EditLog (juce::AudioPluginInstance& p) : plugin (p)
        {
            for (auto* parameter : plugin.getParameters())
                parameter->addListener (this);
        }

        ~EditLog() override
        {
            for (auto* parameter : plugin.getParameters())
                parameter->removeListener (this);
        }

        /** Everything since the last call, oldest first. */
        juce::String take()
        {
            const std::scoped_lock lock (mutex);
            const auto text = entries.joinIntoString ("; ");
            entries.clear();
            return text.isEmpty() ? "none" : text;
        }

    private:
        void parameterValueChanged (int index, float value) override
        {
            add ("value " + nameOf (index) + " " + juce::String (value, 6));
        }

        void parameterGestureChanged (int index, bool starting) override
        {
            add ((starting ? "begin " : "end ") + nameOf (index));
        }

        juce::String nameOf (int index) const
        {
            constexpr int fullNameLength = 100;
            return plugin.getParameters()[index]->getName (fullNameLength).replaceCharacter (' ', '_');
        }

        void add (const juce::String& entry)
        {
            const std::scoped_lock lock (mutex);
            entries.add (entry);
        }

        juce::AudioPluginInstance& plugin;
        std::mutex mutex;
        juce::StringArray entries;
    };

    /** Records the key presses that reach the host's own window, as a DAW's shortcuts would see them. */
    class KeyLog final : public juce::KeyListener
    {
    public:
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            keys.add (key.getTextDescription());
            return true;
        }

        juce::String take()
        {
            const auto text = keys.joinIntoString ("; ");
            keys.clear();
            return text.isEmpty() ? "none" : text;
        }

    private:
        juce::StringArray keys;
    };

    class Session final : private juce::Thread
    {
    public:
        explicit Session (std::unique_ptr<juce::AudioPluginInstance> p)
            : juce::Thread ("commands"), plugin (std::move (p)), playback (*plugin), editLog (*plugin)
        {
            startThread();
        }

        ~Session() override
        {
            stopThread (100);
            closeEditor();
            playback.stopThread (2000);
        }

    private:
        // Standard input is read on its own thread; each line is handled on the message thread.
        void run() override
        {
            std::string line;
            while (! threadShouldExit() && std::getline (std::cin, line))
            {
                juce::WaitableEvent done;
                juce::MessageManager::callAsync ([this, &done, command = juce::String (line)]
                {
                    handle (command);
                    done.signal();
                });
                done.wait();

                // The application is quitting; reading on would only be cut short by the shutdown.
                if (juce::String (line).trim() == "quit")
                    return;
            }
            juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
        }

        void handle (const juce::String& line)
        {
            auto words = juce::StringArray::fromTokens (line, " ", "\"");
            words.removeEmptyStrings();
            for (auto& word : words)
                word = word.unquoted();
            const auto command = words[0];

            if (command == "get" || command == "set")
            {
                auto* p = PluginHost::parameterNamed (*plugin, words[1]);
                if (p == nullptr)
                    return answer ("error no parameter " + words[1]);
                if (command == "set")
                    p->setValueNotifyingHost (words[2].getFloatValue());
                return answer (juce::String (p->getValue(), 6) + " " + p->getCurrentValueAsText());
            }
            if (command == "open")
                return openEditor();
            if (command == "scale")
                return scaleEditor (words[1].getFloatValue());
            if (command == "create")
            {
                closeEditor();
                createEditor();
                return answer (editor != nullptr ? "created" : "error no editor");
            }
            if (command == "close")
            {
                closeEditor();
                return answer ("closed");
            }
            if (command == "play")
            {
                playback.play (words[1].getDoubleValue(), words[2].getFloatValue());
                return answer ("playing");
            }
            if (command == "pulses")
            {
                playback.pulses (words[1].getDoubleValue(), words[2].getIntValue(), words[3].getIntValue());
                return answer ("playing");
            }
            if (command == "release")
            {
                playback.stopThread (2000);
                plugin->releaseResources();
                return answer ("released");
            }
            if (command == "prepare")
            {
                plugin->prepareToPlay (sampleRate, blockSize);
                return answer ("prepared");
            }
            if (command == "edits")
                return answer (editLog.take());
            if (command == "keys")
                return answer (keyLog.take());
            if (command == "window")
                return answer (window != nullptr ? juce::String ((juce::pointer_sized_int) window->getWindowHandle())
                                                 : juce::String ("error no window"));
            if (command == "preset")
                return answer (currentPreset());
            if (command == "pid")
                return answer (juce::String ((int) getpid()));
            if (command == "quit")
            {
                answer ("bye");
                juce::JUCEApplicationBase::quit();
                return;
            }
            answer ("error unknown command " + command);
        }

        void createEditor()
        {
            editor.reset (plugin->createEditorIfNeeded());

            // As a DAW does, right after creating the view and before showing it. At one nothing
            // is said, as hosts without GUI scaling say nothing.
            if (editor != nullptr && ! juce::exactlyEqual (scaleFactor, 1.0f))
                editor->setScaleFactor (scaleFactor);
        }

        void scaleEditor (float factor)
        {
            constexpr float largestScale = 8.0f;
            if (! (factor > 0.0f && factor <= largestScale))
                return answer ("error scale must be above 0 and at most " + juce::String (largestScale));

            scaleFactor = factor;
            if (editor == nullptr)
                return answer ("scaled");

            editor->setScaleFactor (scaleFactor);
            answerBounds ("scaled");
        }

        void answerBounds (const juce::String& word)
        {
            const auto bounds = editor->getScreenBounds();
            answer (word + " " + juce::String (bounds.getX()) + " " + juce::String (bounds.getY()) + " "
                    + juce::String (bounds.getWidth()) + " " + juce::String (bounds.getHeight()));
        }

        void openEditor()
        {
            if (window == nullptr)
            {
                createEditor();
                if (editor == nullptr)
                    return answer ("error no editor");
                window = std::make_unique<juce::DocumentWindow> ("Halvard", juce::Colours::black, 0, true);
                window->setUsingNativeTitleBar (false);
                window->setTitleBarHeight (0);
                window->setContentNonOwned (editor.get(), true);
                window->setTopLeftPosition (0, 0);
                window->addKeyListener (&keyLog);
                window->setVisible (true);
            }
            answerBounds ("opened");
        }

        void closeEditor()
        {
            if (window != nullptr)
                window->clearContentComponent();
            window.reset();
            if (editor != nullptr)
                plugin->editorBeingDeleted (editor.get());
            editor.reset();
        }

        juce::String currentPreset() const
        {
            const auto state = PluginHost::readPluginState (*plugin);
            return state != nullptr ? state->getStringAttribute ("currentPreset") : "error unreadable plug-in state";
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
        Playback playback;
        EditLog editLog;
        KeyLog keyLog;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<juce::DocumentWindow> window;
        float scaleFactor = 1.0f;
    };

    class EditorSessionApplication final : public juce::JUCEApplicationBase
    {
    public:
        const juce::String getApplicationName() override { return "EditorSession"; }
        const juce::String getApplicationVersion() override { return "1.0"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}
        void suspended() override {}
        void resumed() override {}
        void systemRequestedQuit() override { quit(); }
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        void initialise (const juce::String& commandLine) override
        {
            PluginHost::installXErrorHandler();
            auto bundle = commandLine.unquoted().trim();
            juce::String error;
            auto plugin = isLv2Uri (bundle) ? loadLv2 (bundle, error)
                                            : PluginHost::load (bundle.isNotEmpty() ? juce::File (bundle) : PluginHost::bundleUnderTest(),
                                                                sampleRate, blockSize, error);
            if (plugin == nullptr)
            {
                answer ("error " + error);
                setApplicationReturnValue (1);
                quit();
                return;
            }
            session = std::make_unique<Session> (std::move (plugin));
            answer ("ready");
        }

        void shutdown() override { session.reset(); }

    private:
        static bool isLv2Uri (const juce::String& argument)
        {
            return argument.contains ("://");
        }

        static std::unique_ptr<juce::AudioPluginInstance> loadLv2 ([[maybe_unused]] const juce::String& uri, juce::String& error)
        {
           #if JUCE_PLUGINHOST_LV2
            return PluginHost::loadLv2 (uri, sampleRate, blockSize, error);
           #else
            error = "this host was built without LV2 hosting (PeerEditorSession has it)";
            return nullptr;
           #endif
        }

        std::unique_ptr<Session> session;
    };
}

START_JUCE_APPLICATION (EditorSessionApplication)
