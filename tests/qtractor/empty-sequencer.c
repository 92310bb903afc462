/* An ALSA sequencer with no other clients, for Qtractor on machines without sound hardware.
 *
 * Qtractor refuses to start its engines (audio included) when it cannot open the ALSA sequencer,
 * and a machine without sound hardware or the snd-seq module has none. Preloaded into Qtractor,
 * this library answers every sequencer call that takes a sequencer handle: the open succeeds,
 * ports and queues are created, events sent go nowhere and none ever arrive, and there is nobody
 * else to connect to. Calls that only fill or read ALSA's info structures stay ALSA's own.
 *
 *     gcc -shared -fPIC -o libempty-sequencer.so empty-sequencer.c
 *     LD_PRELOAD=./libempty-sequencer.so qtractor
 */
#include <alsa/asoundlib.h>
#include <errno.h>

/* Never dereferenced: only this library's functions receive it. */
static char theSequencer;
static int nextPort = 0;
enum { ourClientId = 128 };

int snd_seq_open (snd_seq_t** seq, const char* name, int streams, int mode)
{
    (void) name; (void) streams; (void) mode;
    *seq = (snd_seq_t*) &theSequencer;
    return 0;
}

int snd_seq_close (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_client_id (snd_seq_t* seq) { (void) seq; return ourClientId; }
int snd_seq_set_client_name (snd_seq_t* seq, const char* name) { (void) seq; (void) name; return 0; }

int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void) seq; (void) name; (void) caps; (void) type;
    return nextPort++;
}

int snd_seq_delete_simple_port (snd_seq_t* seq, int port) { (void) seq; (void) port; return 0; }
int snd_seq_get_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info) { (void) seq; (void) port; (void) info; return 0; }
int snd_seq_set_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info) { (void) seq; (void) port; (void) info; return 0; }

/* Nobody else is there: every query for another client, port or subscriber finds none. */
int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info) { (void) seq; (void) client; (void) info; return -ENOENT; }
int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info) { (void) seq; (void) client; (void) port; (void) info; return -ENOENT; }
int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info) { (void) seq; (void) info; return -ENOENT; }
int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info) { (void) seq; (void) info; return -ENOENT; }
int snd_seq_query_port_subscribers (snd_seq_t* seq, snd_seq_query_subscribe_t* subs) { (void) seq; (void) subs; return -ENOENT; }
int snd_seq_subscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub) { (void) seq; (void) sub; return -ENOENT; }
int snd_seq_unsubscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub) { (void) seq; (void) sub; return -ENOENT; }

int snd_seq_alloc_queue (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_free_queue (snd_seq_t* seq, int queue) { (void) seq; (void) queue; return 0; }
int snd_seq_control_queue (snd_seq_t* seq, int queue, int type, int value, snd_seq_event_t* event) { (void) seq; (void) queue; (void) type; (void) value; (void) event; return 0; }
int snd_seq_get_queue_status (snd_seq_t* seq, int queue, snd_seq_queue_status_t* status) { (void) seq; (void) queue; (void) status; return 0; }
int snd_seq_get_queue_tempo (snd_seq_t* seq, int queue, snd_seq_queue_tempo_t* tempo) { (void) seq; (void) queue; (void) tempo; return 0; }
int snd_seq_set_queue_tempo (snd_seq_t* seq, int queue, snd_seq_queue_tempo_t* tempo) { (void) seq; (void) queue; (void) tempo; return 0; }
int snd_seq_set_queue_timer (snd_seq_t* seq, int queue, snd_seq_queue_timer_t* timer) { (void) seq; (void) queue; (void) timer; return 0; }
int snd_seq_remove_events (snd_seq_t* seq, snd_seq_remove_events_t* remove) { (void) seq; (void) remove; return 0; }

/* Events sent go nowhere; none ever arrive. With no descriptors to poll, Qtractor's input
   thread just waits out its poll timeout. */
int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* event) { (void) seq; (void) event; return 0; }
int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* event) { (void) seq; (void) event; return 0; }
int snd_seq_drain_output (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_drop_output (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_drop_input (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** event) { (void) seq; *event = NULL; return -EAGAIN; }
int snd_seq_event_input_pending (snd_seq_t* seq, int fetch) { (void) seq; (void) fetch; return 0; }
int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events) { (void) seq; (void) events; return 0; }
int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* fds, unsigned int space, short events) { (void) seq; (void) fds; (void) space; (void) events; return 0; }
