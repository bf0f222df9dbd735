// ostrel-render: a command-line VST 2.4 host. Loads an instrument plug-in, plays a Standard
// MIDI File into it at the exact frames of its events and writes the output to WAV or FLAC.
#include <fcntl.h>
#include <getopt.h>
#include <glib.h>
#include <smf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/vst_host.h"
#include "instrument/instrument.h"
#include "mallowgrove_version.h"

using ostrel_host::audio_file;
using ostrel_host::audio_format;
using ostrel_host::vst_event_list;
using ostrel_host::vst_host_plugin;

namespace {

const char* kProgram = "ostrel-render";

// The song is read into memory whole (libsmf keeps every event, then our list does): a file
// larger than any real song is refused before that.
constexpr int64_t kMaxMidiBytes = int64_t(16) << 20;

struct options {
    int rate = 44100;   // hertz
    int block = 512;    // frames
    double tail = 1.0;  // seconds rendered after the last event
    // seconds: a song longer than this is refused before anything is written (a few bytes of
    // MIDI with the largest delta times can ask for days of audio)
    double max_length = 6 * 3600.0;
    std::string format;  // "wav", "flac" or empty: from the output's name
    bool info = false;
    bool quiet = false;
    // Kept in command-line order and applied in that order, so the last value wins when a name is
    // given twice.
    std::vector<std::pair<std::string, float>> params;
    std::string plugin, midi, output;
};

// One MIDI message as rebuilt from the child's stream. parse_midi() drops messages without bytes,
// so main() may read bytes[0] unchecked for a short message.
struct timed_event {
    int64_t frame = 0;  // from the start of the song
    bool sysex = false;
    std::vector<uint8_t> bytes;
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: %s [options] PLUGIN.so INPUT.mid OUTPUT.wav|OUTPUT.flac|PIPE\n"
                 "       %s --info [options] PLUGIN.so\n"
                 "options:\n"
                 "  --rate HZ            sampling rate (default 44100); Mallowgrove plays at "
                 "22050,\n"
                 "                       44100, 48000, 88200, 96000, 176400 and 192000\n"
                 "  --block FRAMES       block size (default 512)\n"
                 "  --param NAME=VALUE   set a parameter by its name, VALUE 0..1 (repeatable); "
                 "it\n"
                 "                       holds over the song's controllers at its start "
                 "(later\n"
                 "                       controller messages still act)\n"
                 "  --tail SECONDS       render this long after the last event (default 1)\n"
                 "  --max-length SECONDS refuse songs longer than this, tail included "
                 "(default 21600)\n"
                 "  --format wav|flac    the output format (default: from the output's name)\n"
                 "  --info               print the plug-in's declarations, parameters and "
                 "capabilities\n"
                 "  --quiet              no progress report\n"
                 "  --version            the program's version\n"
                 "INPUT.mid is a Standard MIDI File of at most %d MiB.\n",
                 kProgram, kProgram, int(kMaxMidiBytes >> 20));
}

// The output while it is being written: an unfinished temporary file is removed on any exit.
audio_file* g_output = nullptr;

void keep_temporary_from_signals();

[[noreturn]] void fail(int code, const std::string& message) {
    keep_temporary_from_signals();
    if (g_output != nullptr) g_output->discard();
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::exit(code);
}

// Accepts the text only if all of it is a decimal number within the bounds: "512x" stops at the x,
// an empty text leaves end at the start, and a number too large for long sets errno. The bounds
// must fit an int for the cast to keep the value. On failure *out keeps its old value.
bool parse_int(const char* text, long low, long high, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// Follows the same whole-text rule as parse_int(). The finiteness test is needed because strtod()
// also accepts "inf" and "nan", which would otherwise reach the frame arithmetic or a plug-in
// parameter.
bool parse_float(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// NAME=VALUE. VST parameters are normalised: a value outside 0..1 is a mistake (a host never
// sends one), so it is refused rather than handed to the plug-in to clamp or misread.
std::pair<std::string, float> parse_param(const char* text) {
    const char* eq = std::strchr(text, '=');
    double v = 0.0;
    if (!eq || eq == text || !parse_float(eq + 1, &v))
        fail(2, std::string("--param wants NAME=VALUE with a number, not '") + text + "'");
    if (v < 0.0 || v > 1.0)
        fail(2, std::string("--param ") + text + ": the value must lie between 0 and 1");
    return {std::string(text, static_cast<size_t>(eq - text)), static_cast<float>(v)};
}

options parse_options(int argc, char** argv) {
    options o;
    enum {
        opt_rate = 1,
        opt_block,
        opt_param,
        opt_tail,
        opt_max_length,
        opt_format,
        opt_info,
        opt_quiet,
        opt_help,
        opt_version
    };
    static const option longs[] = {{"rate", required_argument, nullptr, opt_rate},
                                   {"block", required_argument, nullptr, opt_block},
                                   {"param", required_argument, nullptr, opt_param},
                                   {"tail", required_argument, nullptr, opt_tail},
                                   {"max-length", required_argument, nullptr, opt_max_length},
                                   {"format", required_argument, nullptr, opt_format},
                                   {"info", no_argument, nullptr, opt_info},
                                   {"quiet", no_argument, nullptr, opt_quiet},
                                   {"help", no_argument, nullptr, opt_help},
                                   {"version", no_argument, nullptr, opt_version},
                                   {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
            case opt_rate:
                if (!parse_int(optarg, 1, 1000000, &o.rate))
                    fail(2, std::string("--rate wants a positive whole number of hertz, not '") +
                                optarg + "'");
                break;
            case opt_block:
                if (!parse_int(optarg, 1, 1 << 20, &o.block))
                    fail(2, std::string("--block wants a positive number of frames, not '") +
                                optarg + "'");
                break;
            case opt_param:
                o.params.push_back(parse_param(optarg));
                break;
            case opt_tail:
                if (!parse_float(optarg, &o.tail) || o.tail < 0.0 || o.tail > 3600.0)
                    fail(2, std::string("--tail wants seconds between 0 and 3600, not '") + optarg +
                                "'");
                break;
            case opt_max_length:
                if (!parse_float(optarg, &o.max_length) || o.max_length <= 0.0 ||
                    o.max_length > 1e9)
                    fail(2, std::string("--max-length wants a positive number of seconds, not '") +
                                optarg + "'");
                break;
            case opt_format:
                o.format = optarg;
                if (o.format != "wav" && o.format != "flac")
                    fail(2, "--format wants wav or flac, not '" + o.format + "'");
                break;
            case opt_info:
                o.info = true;
                break;
            case opt_quiet:
                o.quiet = true;
                break;
            case opt_help:
                usage(stdout);
                std::exit(0);
            case opt_version:
                std::printf("%s %s\n", kProgram, MALLOWGROVE_VERSION);
                std::exit(0);
            default:
                usage(stderr);
                std::exit(2);
        }
    }
    const int rest = argc - optind;
    if (o.info ? rest < 1 || rest > 3 : rest != 3) {
        usage(stderr);
        std::exit(2);
    }
    o.plugin = argv[optind];
    if (rest >= 2) o.midi = argv[optind + 1];
    if (rest >= 3) o.output = argv[optind + 2];
    return o;
}

// libsmf reports through GLib's log. It reads what it can of a damaged file and warns about
// the rest; a song with pieces missing (or with garbage times) is not rendered.
struct smf_problems {
    // Any count above zero condemns the song; only the first message is kept, for the diagnostic.
    int count = 0;
    std::string first;
};

// The level is a set of bits, so it is masked and not compared. Debug, info and plain messages
// pass without counting as damage. GLib aborts the process after a message of level ERROR, which
// read_midi() then sees as a child that did not exit normally.
void smf_log(const gchar*, GLogLevelFlags level, const gchar* message, gpointer user) {
    if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))) return;
    smf_problems* problems = static_cast<smf_problems*>(user);
    if (problems->count++ == 0) problems->first = message ? message : "";
}

// Parses the song and writes its events to `fd`: 'K' then per event the frame (8 bytes),
// the sysex flag (1), the length (4) and the bytes; or 'E' and libsmf's first complaint.
void parse_midi(int fd, const std::string& path, int rate) {
    std::string out;
    smf_problems problems;
    g_log_set_default_handler(smf_log, &problems);
    smf_t* smf = smf_load(path.c_str());
    if (!smf || problems.count > 0) {
        out = "E" + problems.first;
    } else {
        out = "K";
        smf_event_t* e;
        while ((e = smf_get_next_event(smf)) != nullptr) {
            if (smf_event_is_metadata(e) || e->midi_buffer_length < 1) continue;
            const uint8_t status = e->midi_buffer[0];
            const bool sysex = smf_event_is_sysex(e);
            // System common and real-time messages mean nothing to an instrument.
            if (!sysex && (status < 0x80 || status >= 0xF0 || e->midi_buffer_length > 3)) continue;
            // Absurd times are held where the length check refuses them without overflow.
            const double at = e->time_seconds * rate;
            const int64_t frame = at < 1e18 ? std::llround(at) : int64_t(1e18);
            const uint32_t length = static_cast<uint32_t>(e->midi_buffer_length);
            out.append(reinterpret_cast<const char*>(&frame), sizeof frame);
            out.push_back(sysex ? 1 : 0);
            out.append(reinterpret_cast<const char*>(&length), sizeof length);
            out.append(reinterpret_cast<const char*>(e->midi_buffer), length);
        }
        if (problems.count > 0) out = "E" + problems.first;
    }
    if (smf) smf_delete(smf);
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

// The input opened without blocking (a named pipe would wait for a writer here), and a regular
// file larger than any song refused before anything reads it.
void check_midi_size(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(1, "cannot open MIDI file '" + path + "': " + std::strerror(errno));
    struct stat st;
    const bool too_large = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxMidiBytes;
    close(fd);
    if (too_large)
        fail(1, "the MIDI file '" + path + "' has " + std::to_string(st.st_size) +
                    " bytes, more than the " + std::to_string(kMaxMidiBytes >> 20) +
                    " MiB a song may have");
}

// The song is read in a child process: libsmf gives up on some damaged files with a failed
// assertion, and a damaged song must end in a message, not in a crash.
std::vector<timed_event> read_midi(const std::string& path, int rate) {
    check_midi_size(path);
    const std::string broken = "'" + path + "' is not a readable Standard MIDI File";
    int fds[2];
    if (pipe(fds) != 0)
        fail(1, std::string("cannot start reading the song: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) fail(1, std::string("cannot start reading the song: ") + std::strerror(errno));
    if (child == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);  // libsmf's assertion text is not ours
        parse_midi(fds[1], path, rate);
        _exit(0);
    }
    close(fds[1]);
    std::string data;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) data.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || data.empty())
        fail(1, broken + " (the MIDI library gave up on it)");
    if (data[0] == 'E') fail(1, broken + (data.size() > 1 ? " (" + data.substr(1) + ")" : ""));

    std::vector<timed_event> events;
    size_t at = 1;
    while (at + 13 <= data.size()) {
        timed_event t;
        uint32_t length = 0;
        std::memcpy(&t.frame, &data[at], 8);
        t.sysex = data[at + 8] != 0;
        std::memcpy(&length, &data[at + 9], 4);
        at += 13;
        if (at + length > data.size()) break;
        t.bytes.assign(data.begin() + long(at), data.begin() + long(at + length));
        at += length;
        events.push_back(std::move(t));
    }
    // The merged tracks come in time order already; keep equal times in file order.
    std::stable_sort(events.begin(), events.end(),
                     [](const timed_event& a, const timed_event& b) { return a.frame < b.frame; });
    return events;
}

// The table follows the numbering of the VST category constants; the 12 in the test must stay
// equal to the number of entries.
const char* category_name(VstInt32 c) {
    static const char* names[] = {"unknown",     "effect",      "synthesizer", "analysis",
                                  "mastering",   "spatialiser", "room effect", "surround",
                                  "restoration", "offline",     "shell",       "generator"};
    return c >= 0 && c < 12 ? names[c] : "?";
}

// Takes the bytes from the highest down, so 0x56737450 reads "VstP". Bytes outside printable ASCII
// become dots, so an id of 0 reads "....". The shift works on an unsigned value to stay clear of
// the sign bit.
std::string four_cc(VstInt32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char ch = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
        s += (ch >= 32 && ch < 127) ? ch : '.';
    }
    return s;
}

// Needs an opened plug-in. main() calls it after the --param values are applied, so the parameter
// list shows those and not the plug-in's defaults.
void print_info(vst_host_plugin& p) {
    AEffect* e = p.effect();
    std::printf("plug-in: %s\n", p.path().c_str());
    std::printf("effect name: %s\n", p.effect_name().c_str());
    std::printf("vendor: %s\n", p.vendor_string().c_str());
    std::printf("product: %s\n", p.product_string().c_str());
    std::printf("vendor version: %d\n", p.vendor_version());
    std::printf("unique id: '%s' (0x%08x)\n", four_cc(e->uniqueID).c_str(),
                static_cast<unsigned>(e->uniqueID));
    std::printf("version: %d\n", e->version);
    std::printf("VST version: %d\n", p.vst_version());
    const VstInt32 cat = p.category();
    std::printf("category: %d (%s)\n", cat, category_name(cat));
    std::printf("inputs: %d\noutputs: %d\nprograms: %d\nparameters: %d\n", e->numInputs,
                e->numOutputs, e->numPrograms, e->numParams);
    std::printf("flags:%s%s%s%s%s%s\n", e->flags & effFlagsHasEditor ? " editor" : "",
                e->flags & effFlagsCanReplacing ? " replacing" : "",
                e->flags & effFlagsCanDoubleReplacing ? " double-replacing" : "",
                e->flags & effFlagsIsSynth ? " synth" : "",
                e->flags & effFlagsProgramChunks ? " program-chunks" : "",
                e->flags & effFlagsNoSoundInStop ? " no-sound-in-stop" : "");
    std::printf("initial delay: %d\n", e->initialDelay);
    std::printf("MIDI input channels: %d\nMIDI output channels: %d\n",
                static_cast<int>(p.dispatch(effGetNumMidiInputChannels)),
                static_cast<int>(p.dispatch(effGetNumMidiOutputChannels)));
    std::printf("parameter list:\n");
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        std::printf("  %d %s = %f \"%s\" label \"%s\"\n", i, p.parameter_name(i).c_str(),
                    p.get_parameter(i), p.parameter_display(i).c_str(),
                    p.parameter_label(i).c_str());
    }
    std::printf("canDo:\n");
    for (const char* text :
         {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo", "sendVstEvents",
          "sendVstMidiEvent", "offline", "midiProgramNames", "bypass"})
        std::printf("  %s: %d\n", text, static_cast<int>(p.can_do(text)));
}

audio_format output_format(const options& o) {
    std::string ext = o.format;
    if (ext.empty()) {
        const size_t dot = o.output.find_last_of('.');
        ext = o.output.substr(dot == std::string::npos ? o.output.size() : dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    }
    if (ext == "wav") return audio_format::wav;
    if (ext == "flac") return audio_format::flac;
    fail(2, "cannot tell the output format of '" + o.output +
                "': name it .wav or .flac, or give --format");
}

// Our organ plays at its served rates only and is silent at any other: a render at one would
// write a silent file. Other instruments are given whatever rate was asked for.
void refuse_rate_the_organ_does_not_play(vst_host_plugin& p, int rate) {
    if (p.vendor_string() != "Quendravik" || p.product_string() != "Mallowgrove") return;
    std::string rates;
    for (int served : s_rate) {
        if (served == rate) return;
        rates += (rates.empty()                           ? ""
                  : served == s_rate[OSTREL_NB_RATES - 1] ? " or "
                                                          : ", ") +
                 std::to_string(served);
    }
    fail(2, "--rate " + std::to_string(rate) +
                ": Mallowgrove is silent at that rate; it plays at " + rates + " Hz");
}

void set_parameters(vst_host_plugin& p, const options& o) {
    for (const auto& param : o.params) p.set_parameter(p.find_parameter(param.first), param.second);
}

// The song's controller messages at its very start (a song sets up its sound there) would undo
// the --param values given on the command line. They are played first, into one frame that is
// not written, and the --param values are set after them; controllers later in the song still
// act. Without --param nothing changes: the render is the song as written. Returns how many
// events (moved to the front, still in time order) are played already.
size_t hold_parameters_over_song_start(vst_host_plugin& p, const options& o,
                                       std::vector<timed_event>* events) {
    if (o.params.empty()) return 0;
    const auto held =
        std::stable_partition(events->begin(), events->end(), [](const timed_event& t) {
            return t.frame == 0 && !t.sysex && (t.bytes[0] & 0xF0) == 0xB0;
        });
    if (held == events->begin()) return 0;
    vst_event_list start;
    for (auto t = events->begin(); t != held; ++t)
        start.add_midi(0, t->bytes[0], t->bytes.size() > 1 ? t->bytes[1] : 0,
                       t->bytes.size() > 2 ? t->bytes[2] : 0);
    p.process_events(start);
    p.process(1);
    p.host().clear_records();
    set_parameters(p, o);
    return static_cast<size_t>(held - events->begin());
}

// Whether two names lead to one file (links and hard links included).
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The output must not replace what the render reads: the song, or the plug-in playing it.
void refuse_output_over_inputs(const options& o) {
    if (same_file(o.midi, o.output))
        fail(2, "the output '" + o.output + "' is the input MIDI file");
    if (same_file(o.plugin, o.output)) fail(2, "the output '" + o.output + "' is the plug-in");
}

// The temporary output while it is written, for the signals that end a render from outside
// (Ctrl-C, kill, a closed terminal or pipe): the handler removes it and ends as the signal
// would. Its name is prepared before the handler may see it, since a handler may only make
// async-signal-safe calls (a lock-free atomic load and unlink are).
std::string g_temporary_name;
std::atomic<const char*> g_temporary{nullptr};
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
static_assert(std::atomic<const char*>::is_always_lock_free, "read from a signal handler");

void remove_temporary_and_end(int signal_number) {
    const char* temporary = g_temporary.load();
    if (temporary != nullptr) unlink(temporary);
    // The handler was reset on entry: the signal, raised again, ends the program once this
    // returns.
    raise(signal_number);
}

void remove_temporary_on_signals(const std::string& temporary) {
    if (temporary.empty()) return;
    g_temporary_name = temporary;
    g_temporary.store(g_temporary_name.c_str());
    for (const int signal_number : kEndingSignals) {
        struct sigaction previous;
        // A signal ignored when we started (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporary_and_end;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// The temporary file is the output now, or gone: nothing is left for a signal to remove.
void keep_temporary_from_signals() {
    g_temporary.store(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse_options(argc, argv);
    // A size limit on files (ulimit -f) must end in a message and the temporary file removed,
    // not in the signal's silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool rendering = !o.midi.empty() && !(o.info && o.output.empty());
    const audio_format format = rendering ? output_format(o) : audio_format::wav;
    if (rendering) refuse_output_over_inputs(o);

    // The song first: it is read in a child process, best started before any plug-in thread.
    std::vector<timed_event> events;
    if (!o.midi.empty()) events = read_midi(o.midi, o.rate);
    const int64_t tail = std::llround(o.tail * o.rate);
    const int64_t total = (events.empty() ? 0 : events.back().frame + 1) + tail;
    if (rendering && double(total) > o.max_length * o.rate) {
        fail(1, "the song lasts " + std::to_string(std::llround(double(total) / o.rate)) +
                    " s with its tail, longer than the limit of " +
                    std::to_string(std::llround(o.max_length)) +
                    " s (--max-length SECONDS allows more)");
    }

    // A target that is not a regular file is opened before the plug-in starts: when it is this
    // program's standard output, whatever the plug-in prints must go elsewhere, or its lines
    // would end up inside the audio.
    audio_file out;
    std::string error;
    bool direct = false;
    if (rendering) {
        g_output = &out;
        direct = out.open_direct(o.output, &error);
        if (direct && out.fd() < 0) fail(1, error);
        struct stat target, standard;
        if (direct && fstat(out.fd(), &target) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
            target.st_dev == standard.st_dev && target.st_ino == standard.st_ino) {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }

    std::unique_ptr<vst_host_plugin> plugin =
        vst_host_plugin::load(o.plugin, &error, o.rate, o.block);
    if (!plugin) fail(1, error);
    vst_host_plugin& p = *plugin;
    if (p.num_outputs() < 1) fail(1, "the plug-in '" + o.plugin + "' has no audio outputs");

    p.open();
    if (rendering) refuse_rate_the_organ_does_not_play(p, o.rate);
    p.set_sample_rate(static_cast<float>(o.rate));
    p.set_block_size(o.block);
    for (const auto& param : o.params) {
        VstInt32 index = p.find_parameter(param.first);
        if (index < 0) {
            std::string names;
            for (VstInt32 i = 0; i < p.effect()->numParams; ++i)
                names += (i ? ", " : "") + p.parameter_name(i);
            fail(2, "the plug-in has no parameter named '" + param.first + "' (it has: " + names +
                        ")");
        }
        p.set_parameter(index, param.second);
    }

    if (o.info) {
        print_info(p);
        if (!rendering) return 0;
    }

    const int channels = p.num_outputs();
    if (!direct && !out.open_regular(o.output, &error)) fail(1, error);
    remove_temporary_on_signals(out.temporary());
    if (!out.start(format, o.rate, channels, total, &error))
        fail(1, "writing '" + o.output + "' failed: " + error);

    p.mains_changed(true);
    p.start_process();
    vst_event_list list;
    std::vector<float> interleaved(static_cast<size_t>(o.block) * channels);
    size_t next = hold_parameters_over_song_start(p, o, &events);
    double peak = 0.0;
    // Integer samples end at full scale; float WAV keeps what lies beyond.
    const bool clips = format == audio_format::flac;
    int64_t clipped = 0;
    const bool tty = isatty(STDERR_FILENO);
    const bool report = !o.quiet && (tty || total > 10LL * o.rate);
    int reported = -1;
    for (int64_t pos = 0; pos < total; pos += o.block) {
        const int n = static_cast<int>(std::min<int64_t>(o.block, total - pos));
        list.clear();
        for (; next < events.size() && events[next].frame < pos + n; ++next) {
            const timed_event& t = events[next];
            const VstInt32 delta = static_cast<VstInt32>(t.frame - pos);
            if (t.sysex) {
                list.add_sysex(delta, t.bytes);
            } else {
                list.add_midi(delta, t.bytes[0], t.bytes.size() > 1 ? t.bytes[1] : 0,
                              t.bytes.size() > 2 ? t.bytes[2] : 0);
            }
        }
        if (!list.empty()) p.process_events(list);
        p.process(n);
        p.host().clear_records();
        for (int c = 0; c < channels; ++c) {
            const float* src = p.output(c);
            for (int i = 0; i < n; ++i) {
                interleaved[static_cast<size_t>(i) * channels + c] = src[i];
                const float magnitude = std::fabs(src[i]);
                peak = std::max(peak, static_cast<double>(magnitude));
                clipped += clips && magnitude > 1.0f;
            }
        }
        if (!out.write(interleaved.data(), n, &error))
            fail(1, "writing '" + o.output + "' failed: " + error);
        if (report) {
            const int percent = static_cast<int>(100 * (pos + n) / total);
            if (tty ? percent != reported : percent / 10 != reported / 10) {
                std::fprintf(stderr,
                             tty ? "\rrendering %3d%% (%.1f of %.1f s)"
                                 : "rendering %3d%% (%.1f of %.1f s)\n",
                             percent, double(pos + n) / o.rate, double(total) / o.rate);
                reported = percent;
            }
        }
    }
    if (report && tty) std::fprintf(stderr, "\n");
    p.stop_process();
    p.mains_changed(false);
    if (!out.finish(&error)) fail(1, "writing '" + o.output + "' failed: " + error);
    keep_temporary_from_signals();
    g_output = nullptr;
    if (!o.quiet) {
        std::string clip_note;
        if (clipped > 0) {
            clip_note = ", " + std::to_string(clipped) +
                        " samples clipped (lower Volume or Bass with --param, or write float WAV)";
        }
        std::fprintf(stderr,
                     "%s: wrote %s%s: %.2f s, %d channel(s), %zu events, peak %.1f dBFS%s\n",
                     kProgram, o.output.c_str(), out.rf64() ? " (RF64)" : "",
                     double(total) / o.rate, channels, events.size(),
                     peak > 0.0 ? 20.0 * std::log10(peak) : -INFINITY, clip_note.c_str());
    }
    return 0;
}
