/* Plays a stereo signal into a JACK client's inputs and records its outputs, in one JACK client
 * and one process callback, so that what was recorded is tied sample for sample to what was
 * played: recording starts in the cycle in which playing starts.
 *
 *     gcc -O2 -o play-record play-record.c -ljack
 *     play-record SIGNAL.f32 RECORDING.f32 TAIL-FRAMES PLAY-TO-LEFT PLAY-TO-RIGHT RECORD-LEFT RECORD-RIGHT
 *
 * SIGNAL.f32 holds interleaved stereo 32-bit floats; RECORDING.f32 gets the same, as long as the
 * signal plus TAIL-FRAMES (room for the latency between the two). The four port names are the
 * other client's, e.g. "Qtractor:Master/in_1". Before the signal starts, the client plays silence
 * for a second, so that the connections are in place when it starts. Exits 0 when the recording
 * is written, 1 on any failure (said on stderr).
 */
#include <jack/jack.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { channels = 2 };
static const double connectionsSettleSeconds = 1.0;
static const int finishTimeoutSeconds = 120;

static jack_port_t* playPorts[channels];
static jack_port_t* recordPorts[channels];
static float* signal;
static float* recording;
static size_t signalFrames, recordingFrames;
/* Written by the main thread once the connections are made; the rest by the callback only. */
static atomic_int started;
static atomic_int finished;
static size_t position;

static int process (jack_nframes_t frames, void* unused)
{
    (void) unused;
    float* play[channels];
    const float* heard[channels];
    for (int c = 0; c < channels; ++c)
    {
        play[c] = jack_port_get_buffer (playPorts[c], frames);
        heard[c] = jack_port_get_buffer (recordPorts[c], frames);
        memset (play[c], 0, frames * sizeof (float));
    }
    if (! atomic_load (&started) || atomic_load (&finished))
        return 0;
    for (jack_nframes_t i = 0; i < frames && position < recordingFrames; ++i, ++position)
        for (int c = 0; c < channels; ++c)
        {
            if (position < signalFrames)
                play[c][i] = signal[position * channels + c];
            recording[position * channels + c] = heard[c][i];
        }
    if (position == recordingFrames)
        atomic_store (&finished, 1);
    return 0;
}

static float* readSignal (const char* file, size_t* frames)
{
    FILE* in = fopen (file, "rb");
    if (! in)
        return NULL;
    fseek (in, 0, SEEK_END);
    const long bytes = ftell (in);
    fseek (in, 0, SEEK_SET);
    float* samples = malloc ((size_t) bytes);
    *frames = (size_t) bytes / (sizeof (float) * channels);
    const int ok = samples && fread (samples, 1, (size_t) bytes, in) == (size_t) bytes;
    fclose (in);
    return ok ? samples : NULL;
}

static void sleepSeconds (double seconds)
{
    struct timespec time = { (time_t) seconds, (long) ((seconds - (time_t) seconds) * 1e9) };
    while (nanosleep (&time, &time) != 0 && errno == EINTR) {}
}

int main (int argc, char** argv)
{
    if (argc != 8)
    {
        fprintf (stderr, "usage: %s SIGNAL.f32 RECORDING.f32 TAIL-FRAMES PLAY-TO-LEFT PLAY-TO-RIGHT RECORD-LEFT RECORD-RIGHT\n", argv[0]);
        return 1;
    }
    signal = readSignal (argv[1], &signalFrames);
    if (! signal)
    {
        fprintf (stderr, "play-record: cannot read %s\n", argv[1]);
        return 1;
    }
    recordingFrames = signalFrames + (size_t) atol (argv[3]);
    recording = calloc (recordingFrames * channels, sizeof (float));

    jack_client_t* client = jack_client_open ("play-record", JackNoStartServer, NULL);
    if (! client || ! recording)
    {
        fprintf (stderr, "play-record: cannot open a JACK client\n");
        return 1;
    }
    const char* names[channels][2] = { { "play_1", "record_1" }, { "play_2", "record_2" } };
    for (int c = 0; c < channels; ++c)
    {
        playPorts[c] = jack_port_register (client, names[c][0], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recordPorts[c] = jack_port_register (client, names[c][1], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback (client, process, NULL);
    if (jack_activate (client) != 0)
    {
        fprintf (stderr, "play-record: cannot activate the JACK client\n");
        return 1;
    }
    for (int c = 0; c < channels; ++c)
    {
        if (jack_connect (client, jack_port_name (playPorts[c]), argv[4 + c]) != 0
            || jack_connect (client, argv[6 + c], jack_port_name (recordPorts[c])) != 0)
        {
            fprintf (stderr, "play-record: cannot connect to %s and from %s\n", argv[4 + c], argv[6 + c]);
            jack_client_close (client);
            return 1;
        }
    }
    sleepSeconds (connectionsSettleSeconds);
    atomic_store (&started, 1);

    const time_t deadline = time (NULL) + finishTimeoutSeconds;
    while (! atomic_load (&finished) && time (NULL) < deadline)
        sleepSeconds (0.05);
    jack_client_close (client);
    if (! atomic_load (&finished))
    {
        fprintf (stderr, "play-record: recorded %zu of %zu frames within %d s\n", position, recordingFrames, finishTimeoutSeconds);
        return 1;
    }

    FILE* out = fopen (argv[2], "wb");
    if (! out || fwrite (recording, sizeof (float) * channels, recordingFrames, out) != recordingFrames || fclose (out) != 0)
    {
        fprintf (stderr, "play-record: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
