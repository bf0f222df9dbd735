/*
 * Keeps programs and banks in memory and turns them into bytes and back, in nested layers.
 * program_to_memory writes one image; program_to_state puts a magic and version before it;
 * program_bank_to_state strings the settings and the bank's programs together as length-prefixed
 * images; bank_to_file wraps that in a big-endian .fxb header. The readers peel the same layers in
 * reverse and check lengths before they read, and a bank is decoded into copies before the
 * caller's objects change. Files are written through a temporary that is flushed, closed and then
 * renamed over the target.
 */
#include "program/program.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/save_target.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The state header: a magic that tells our chunk from any other plug-in's, and a layout version.
constexpr uint8_t kStateMagic[4] = {'M', 'G', 's', 't'};
// Shares its magic with the bank state below, so the version word is what tells the two layouts
// apart.
constexpr uint32_t kStateVersion = 1;
constexpr size_t kStateHeaderBytes = 8;

// A program file is one image of a few hundred bytes, a bank file sixteen of them; anything far
// larger is neither.
constexpr size_t kMaxFileBytes = 64 * 1024;

// Least significant byte first whatever the host's order, so saved data moves between machines:
// 129 is stored as 81 00 00 00 in hexadecimal.
void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened before its shift; left as a promoted int, a top byte of 0x80 or more would
// be shifted into the sign bit.
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Copying the bytes is the defined way to see a float's bits; reading it through a uint32_t
// pointer would break the aliasing rules.
uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Reads zero past the vector's end, so an image holds the number of entries its count states even
// when a vector is shorter than nb_parameters.
template <typename T>
T entry(const std::vector<T>& v, uint32_t j) {
    return j < v.size() ? v[j] : T(0);
}

// Creates a temporary file beside `target` under a name no other file has (exclusive
// creation; a stale file of an earlier crash is left alone) with the target's permissions if
// it exists, else the ones a new file gets (0666 less the umask). Returns the descriptor.
int create_temporary(const std::string& target, std::string* name) {
    // The process number separates running processes and the counter separates saves within one,
    // from several threads too. Process 4711 saving a.fxb would first try a.fxb.4711-0.tmp.
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
    struct stat st;
    // st holds meaningful data just when this is true; the fchmod below depends on it.
    const bool existing = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = target + "." + std::to_string(pid) + "-" + std::to_string(counter++) + ".tmp";
#ifdef _WIN32
        const int fd =
            _open(name->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd >= 0) {
#ifndef _WIN32
            // The mode given to open is cut by the umask, so an existing target's permissions are
            // set explicitly. If that fails the save is given up rather than completed with
            // different permissions.
            if (existing && fchmod(fd, st.st_mode & 07777) != 0) {
                close(fd);
                unlink(name->c_str());
                return -1;
            }
#endif
            return fd;
        }
        // A name already taken is worth another number; other errors, such as a missing folder or
        // a full disk, would come back on the next attempt.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// All bytes, then the data forced to the device: the rename that follows must never expose
// a file whose contents are still only in the page cache.
bool write_and_flush(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    // A write may take fewer bytes than it was given, so the rest is offered again from where it
    // stopped.
    while (done < bytes.size()) {
#ifdef _WIN32
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that arrives before anything was written is no failure; the same bytes are
        // tried again.
        if (n < 0 && errno == EINTR) continue;
#endif
        // Zero counts as failure too, since a call that makes no progress would repeat the loop
        // forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
#ifdef _WIN32
    return _commit(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // rename() refuses an existing target on Windows.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    // The temporary lies in the target's own folder, so this stays within one file system, which
    // rename requires. Other processes see either the old file or the complete new one.
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The new directory entry made durable too (best effort: not every file system can).
    const size_t slash = to.find_last_of('/');
    // The slash is kept so that the root folder works: "/a.fxb" gives "/", "/x/a.fxb" gives "/x/",
    // and a bare "a.fxb" gives ".".
    const std::string folder = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The result is not looked at: the rename has already taken effect, and reporting failure
        // now would claim the old file is still there.
        fsync(dir);
        close(dir);
    }
    return true;
#endif
}

// Writes `bytes` as the file `filename` names (a `what`: "program file", "bank file"). They go to a
// temporary file beside the file the name leads to, which then replaces it in one step: a failed
// write leaves the previous file intact.
bool bytes_to_file(const std::vector<uint8_t>& bytes, const char* filename, const char* what) {
    std::string target, refusal;
    // The path that comes back, not the name given, is what the temporary is placed beside and
    // what is replaced.
    if (!save_target_resolve(filename, &target, &refusal)) {
        std::fprintf(stderr, "cannot write %s %s: %s\n", what, filename, refusal.c_str());
        return false;
    }
    std::string temporary;
    const int fd = create_temporary(target, &temporary);
    if (fd < 0) {
        std::fprintf(stderr, "cannot write %s %s: %s\n", what, filename, std::strerror(errno));
        return false;
    }
    // Cleared so that a failure that sets no errno, such as a write of zero bytes, is not reported
    // with a leftover reason.
    errno = 0;
    bool ok = write_and_flush(fd, bytes);
    // Saved at once, because the close that follows may overwrite errno.
    int error = errno;
#ifdef _WIN32
    const bool closed = _close(fd) == 0;
#else
    const bool closed = close(fd) == 0;
#endif
    // Closing can be the first call to report a failed write. An earlier error is kept in
    // preference, as it is nearer the cause.
    if (ok && !closed) {
        ok = false;
        error = errno;
    }
    // The target is touched from here on, after the contents are flushed and the descriptor
    // closed.
    if (ok) {
        errno = 0;
        ok = replace_file(temporary, target);
        error = errno;
    }
    if (!ok) {
        std::remove(temporary.c_str());
        // The reason is left out when errno is 0, as it can be after MoveFileExA, which reports
        // through GetLastError instead.
        std::fprintf(stderr, "cannot write %s %s%s%s\n", what, filename, error ? ": " : "",
                     error ? std::strerror(error) : "");
        return false;
    }
    return true;
}

// The file is opened without blocking and checked before reading: a named pipe or a device
// chosen in a file dialog would otherwise hold the caller (the editor's thread) until a writer
// came.
// Reads the whole file `filename` names into `bytes` (at most kMaxFileBytes).
bool bytes_from_file(const char* filename, const char* what, std::vector<uint8_t>* out) {
#ifdef _WIN32
    FILE* file = std::fopen(filename, "rb");
    const bool opened = file != nullptr;
    struct _stat64 st;
    // The open file is examined, not its name, so what is checked is what is read.
    const bool regular = opened && _fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFREG);
#else
    // O_NONBLOCK lets the open of a pipe without a writer return at once; the regular-file check
    // then turns it away.
    const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool opened = fd >= 0;
    struct stat st;
    const bool regular = opened && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    FILE* file = regular ? fdopen(fd, "rb") : nullptr;
    // A successful fdopen takes the descriptor over and fclose will close it. Without a stream it
    // is still ours to close.
    if (opened && file == nullptr) close(fd);
#endif
    if (!opened) {
        std::fprintf(stderr, "cannot open %s %s\n", what, filename);
        return false;
    }
    if (!regular || file == nullptr) {
        if (file != nullptr) std::fclose(file);
        std::fprintf(stderr, "%s %s is not a regular file, not loaded\n", what, filename);
        return false;
    }
    // One byte more than the bound tells an oversized file.
    std::vector<uint8_t> bytes(kMaxFileBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file);
        // Both the end of the file and a read error give zero; ferror below tells them apart, and
        // must be asked before the stream is closed.
        if (n == 0) break;
        got += n;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "cannot read %s %s\n", what, filename);
        return false;
    }
    // The buffer has room for 65537 bytes: a file of exactly 65536 is accepted, and one that fills
    // the buffer is too large.
    if (got > kMaxFileBytes) {
        std::fprintf(stderr, "%s %s is larger than %u bytes, not loaded\n", what, filename,
                     static_cast<unsigned>(kMaxFileBytes));
        return false;
    }
    bytes.resize(got);
    *out = std::move(bytes);
    return true;
}

}  // namespace

// The caller owns the result. The three vectors get exactly nb_parameters entries, a shape
// program_from_memory insists on before it loads anything.
program* program_create(const char* name, unsigned int nb_parameters) {
    program* p = new program;
    p->name = name ? name : "";
    p->nb_parameters = nb_parameters;
    p->midi_cc.assign(nb_parameters, 0);
    p->midi_channel.assign(nb_parameters, 0);
    p->parameter_value.assign(nb_parameters, 0.0f);
    return p;
}

unsigned int program_get_mem_size(const program* p_prog) {
    if (p_prog == nullptr) return 0;
    // The name, its terminating zero, four bytes of count, then three four-byte entries per
    // parameter. "INIT" with 10 parameters takes 4 + 5 + 120 = 129 bytes.
    return static_cast<unsigned int>(p_prog->name.size() + 5 + 12u * p_prog->nb_parameters);
}

program_bank* program_bank_create(const char* name, unsigned int nb_programs, control* p_control) {
    program_bank* bank = new program_bank;
    bank->name = name ? name : "";
    bank->nb_programs = nb_programs;
    // Without a registry the programs are made with no parameters, and program_from_control leaves
    // them as they are.
    const unsigned int count = p_control ? p_control->nb_parameters : 0;
    bank->programs.reserve(nb_programs);
    for (unsigned int i = 0; i < nb_programs; ++i) {
        bank->programs.emplace_back(program_create("INIT", count));
        // Each new program starts as a copy of the registry's present values and controller
        // assignments.
        program_from_control(bank->programs.back().get(), p_control);
    }
    if (p_control) p_control->nb_programs = nb_programs;
    return bank;
}

void program_from_control(program* p_prog, control* p_control) {
    if (p_prog == nullptr || p_control == nullptr) return;
    // The shortest of the three vectors bounds the copy, so a program smaller than the registry
    // takes the parameters that fit and a larger one keeps its remaining entries.
    size_t room = p_prog->midi_cc.size();
    if (p_prog->midi_channel.size() < room) room = p_prog->midi_channel.size();
    if (p_prog->parameter_value.size() < room) room = p_prog->parameter_value.size();
    for (uint32_t j = 0; j < p_control->nb_parameters && j < room; ++j) {
        const parameter* par = p_control->parameters[j].get();
        p_prog->midi_cc[j] = static_cast<int32_t>(par->midi_cc.load(std::memory_order_relaxed));
        p_prog->midi_channel[j] =
            static_cast<int32_t>(par->midi_channel.load(std::memory_order_relaxed));
        p_prog->parameter_value[j] = control_get_parameter(p_control, static_cast<int>(j));
    }
}

// Image layout: the name with its terminating zero, the parameter count, then the controllers, the
// channels and the values as three consecutive arrays rather than one record per parameter.
// program_from_memory relies on this order. A null program gives an empty vector.
void program_to_memory(const program* p_prog, std::vector<uint8_t>* data) {
    if (data == nullptr) return;
    data->clear();
    if (p_prog == nullptr) return;
    const uint32_t count = p_prog->nb_parameters;
    const size_t n = p_prog->name.size();
    data->assign(program_get_mem_size(p_prog), 0);
    uint8_t* out = data->data();
    // The extra byte is the string's own terminator, which is how the reader finds where the name
    // ends.
    std::memcpy(out, p_prog->name.c_str(), n + 1);
    out += n + 1;
    put_u32(out, count);
    out += 4;
    for (uint32_t j = 0; j < count; ++j, out += 4) {
        // A negative entry survives the unsigned cast: -1 is stored as FFFFFFFF and read back as
        // -1.
        put_u32(out, static_cast<uint32_t>(entry(p_prog->midi_cc, j)));
    }
    for (uint32_t j = 0; j < count; ++j, out += 4) {
        put_u32(out, static_cast<uint32_t>(entry(p_prog->midi_channel, j)));
    }
    for (uint32_t j = 0; j < count; ++j, out += 4) {
        put_u32(out, float_bits(entry(p_prog->parameter_value, j)));
    }
}

// Checks the whole image before it changes the program, so a rejected one leaves it as it was.
// Bytes past the computed length are ignored here; callers that need an exact length check it
// themselves.
bool program_from_memory(program* p_prog, const void* data, unsigned int byte_size) {
    if (p_prog == nullptr) return false;
    if (data == nullptr) {
        std::fprintf(stderr, "program image rejected: no data\n");
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Bounded by the image's size, so a name without its zero cannot lead the search past the
    // data.
    const void* nul = std::memchr(bytes, 0, byte_size);
    if (nul == nullptr) {
        std::fprintf(stderr, "program image rejected: the name does not end within its %u bytes\n",
                     byte_size);
        return false;
    }
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
    // The name needs n bytes, its zero one more and the count four: a 4-character name needs at
    // least 9 bytes before the count may be read.
    if (n + 5 > byte_size) {
        std::fprintf(stderr, "program image rejected: %u bytes end before the parameter count\n",
                     byte_size);
        return false;
    }
    const uint32_t count = get_u32(bytes + n + 1);
    // Checking the vectors as well as nb_parameters is what allows the loops below to index them
    // without further tests.
    if (count != p_prog->nb_parameters || count != p_prog->midi_cc.size() ||
        count != p_prog->midi_channel.size() || count != p_prog->parameter_value.size()) {
        std::fprintf(stderr, "program image rejected: %u parameters stored, the program has %u\n",
                     count, p_prog->nb_parameters);
        return false;
    }
    // Worked out in 64 bits, so a large count cannot wrap round to a small length that would pass.
    const uint64_t need = n + 5 + 12ull * count;
    if (need > byte_size) {
        std::fprintf(stderr, "program image rejected: %u bytes hold less than its %llu\n",
                     byte_size, static_cast<unsigned long long>(need));
        return false;
    }
    // Skips the controllers and channels, 4 bytes each per parameter. With a 4-character name and
    // 10 parameters the values start at 4 + 5 + 80 = 89 and end at 129.
    const uint8_t* values = bytes + n + 5 + 8ull * count;
    // A separate pass over the values, because a bad number in the last one must be found before
    // the first is stored.
    for (uint32_t j = 0; j < count; ++j) {
        const float v = bits_float(get_u32(values + 4ull * j));
        if (!std::isfinite(v)) {
            std::fprintf(
                stderr,
                "program image rejected: the value of parameter %u is not a finite number\n", j);
            return false;
        }
    }
    // Valid: only now does the program change. Values are normalised, 0 to 1; a stored value
    // outside is brought to the nearer end rather than handed to a parameter that would
    // extrapolate it.
    p_prog->name.assign(reinterpret_cast<const char*>(bytes), n);
    const uint8_t* in = bytes + n + 5;
    for (uint32_t j = 0; j < count; ++j, in += 4) {
        p_prog->midi_cc[j] = static_cast<int32_t>(get_u32(in));
    }
    for (uint32_t j = 0; j < count; ++j, in += 4) {
        p_prog->midi_channel[j] = static_cast<int32_t>(get_u32(in));
    }
    for (uint32_t j = 0; j < count; ++j, in += 4) {
        // 1.5 becomes 1 and -0.2 becomes 0; the finite check above has already kept NaN away from
        // this clamp.
        p_prog->parameter_value[j] = std::min(1.0f, std::max(0.0f, bits_float(get_u32(in))));
    }
    return true;
}

bool program_to_file(const program* p_prog, const char* filename) {
    if (p_prog == nullptr || filename == nullptr) return false;
    std::vector<uint8_t> image;
    program_to_memory(p_prog, &image);
    return bytes_to_file(image, filename, "program file");
}

// The whole file, so that an image whose name differs in length from the program's still loads.
bool program_from_file(program* p_prog, const char* filename) {
    if (p_prog == nullptr || filename == nullptr) return false;
    std::vector<uint8_t> bytes;
    if (!bytes_from_file(filename, "program file", &bytes)) return false;
    // The narrowing loses nothing: bytes_from_file returns at most kMaxFileBytes.
    return program_from_memory(p_prog, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Puts the 8-byte header, magic then version, before one image. No length is stored;
// program_from_state works it out from the image itself.
void program_to_state(const program* p_prog, std::vector<uint8_t>* data) {
    if (data == nullptr) return;
    data->clear();
    if (p_prog == nullptr) return;
    std::vector<uint8_t> image;
    program_to_memory(p_prog, &image);
    data->resize(kStateHeaderBytes + image.size());
    std::memcpy(data->data(), kStateMagic, 4);
    put_u32(data->data() + 4, kStateVersion);
    std::memcpy(data->data() + kStateHeaderBytes, image.data(), image.size());
}

bool program_from_state(program* p_prog, const void* data, size_t byte_size) {
    if (p_prog == nullptr) return false;
    if (data == nullptr || byte_size < kStateHeaderBytes) {
        std::fprintf(stderr, "saved state rejected: %u bytes hold no header\n",
                     data ? static_cast<unsigned>(byte_size) : 0u);
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (std::memcmp(bytes, kStateMagic, 4) != 0) {
        std::fprintf(stderr, "saved state rejected: not this instrument's state\n");
        return false;
    }
    const uint32_t version = get_u32(bytes + 4);
    if (version != kStateVersion) {
        std::fprintf(stderr, "saved state rejected: version %u, this build reads %u\n", version,
                     kStateVersion);
        return false;
    }
    const uint8_t* image = bytes + kStateHeaderBytes;
    const size_t image_bytes = byte_size - kStateHeaderBytes;
    // A state is exactly one image: the name's end fixes the length the count implies, and any
    // other length means the chunk was cut or padded by something other than this instrument.
    const void* nul = std::memchr(image, 0, image_bytes);
    // When the name has no end or the count is cut off, the length cannot be worked out here;
    // program_from_memory then meets the same fault and reports it.
    if (nul != nullptr) {
        const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - image);
        if (n + 5 <= image_bytes) {
            const uint64_t need = n + 5 + 12ull * get_u32(image + n + 1);
            // Just the surplus is refused at this point. An image that is too short is left to
            // program_from_memory, which names the missing length.
            if (need < image_bytes) {
                std::fprintf(stderr, "saved state rejected: %u bytes, its image takes %llu\n",
                             static_cast<unsigned>(byte_size),
                             static_cast<unsigned long long>(need + kStateHeaderBytes));
                return false;
            }
        }
    }
    // program_from_memory takes its size as an unsigned int, so a larger one must be stopped
    // before the cast cuts it down.
    if (image_bytes > UINT32_MAX) {
        std::fprintf(stderr, "saved state rejected: %llu bytes\n",
                     static_cast<unsigned long long>(byte_size));
        return false;
    }
    return program_from_memory(p_prog, image, static_cast<unsigned int>(image_bytes));
}

// Copies controllers and channels into the registry and leaves the parameters' values alone. The
// shortest of the program's count, its two vectors and the registry's count limits the loop.
void program_apply_assignments(const program* p_prog, control* p_control) {
    if (p_prog == nullptr || p_control == nullptr) return;
    size_t count = p_prog->nb_parameters;
    if (p_prog->midi_cc.size() < count) count = p_prog->midi_cc.size();
    if (p_prog->midi_channel.size() < count) count = p_prog->midi_channel.size();
    if (p_control->nb_parameters < count) count = p_control->nb_parameters;
    for (size_t j = 0; j < count; ++j) {
        parameter* par = p_control->parameters[j].get();
        par->midi_cc.store(static_cast<uint32_t>(p_prog->midi_cc[j]), std::memory_order_relaxed);
        par->midi_channel.store(static_cast<uint32_t>(p_prog->midi_channel[j]),
                                std::memory_order_relaxed);
    }
}

namespace {

// Must differ from kStateVersion: program_bank_from_state sends data with another version to the
// reader for settings alone.
constexpr uint32_t kBankStateVersion = 2;
// Magic, version, current program, number of programs.
constexpr size_t kBankStateHeaderBytes = 16;
// A standard bank file's header before its chunk: 'CcnK', the size of what follows it, 'FBCh',
// the format version (1), the plug-in's identifier and version, the number of programs, 128
// reserved bytes and the chunk's size, every number big-endian.
constexpr size_t kFxbHeaderBytes = 160;
constexpr uint32_t kFxbVersion = 1;

// Most significant byte first, for the .fxb header; the chunk inside it keeps the little-endian
// order of put_u32. 160 is stored as 00 00 00 A0 in hexadecimal.
void put_u32_be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get_u32_be(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Appends the image's length and then the image, so that the reader can find the next one without
// decoding this one.
void append_image(const program* prog, std::vector<uint8_t>* data) {
    std::vector<uint8_t> image;
    program_to_memory(prog, &image);
    const size_t at = data->size();
    data->resize(at + 4 + image.size());
    // data() is asked for again after the resize, which may have moved the storage.
    put_u32(data->data() + at, static_cast<uint32_t>(image.size()));
    std::memcpy(data->data() + at + 4, image.data(), image.size());
}

// Reads the length-prefixed image at *at into `into` (a program of the registry's shape).
bool read_image(const uint8_t* bytes, size_t size, size_t* at, program* into, const char* what,
                uint32_t index) {
    // *at must not exceed size, or the subtraction would wrap. The caller starts it at 16 with at
    // least 16 bytes present, and a successful read moves it no further than the end.
    if (size - *at < 4) {
        std::fprintf(stderr, "saved bank rejected: it ends before %s %u\n", what, index);
        return false;
    }
    const uint32_t length = get_u32(bytes + *at);
    // Compared by subtraction because adding a huge stored length to *at could overflow where
    // size_t has 32 bits.
    if (length > size - *at - 4) {
        std::fprintf(stderr, "saved bank rejected: %s %u runs past its end\n", what, index);
        return false;
    }
    if (!program_from_memory(into, bytes + *at + 4, length)) return false;
    *at += 4 + static_cast<size_t>(length);
    return true;
}

}  // namespace

// Writes the 16-byte header, then the settings, then the programs in bank order;
// program_bank_from_state reads them in that sequence. With 16 programs named "INIT", settings of
// the same name and 10 parameters, that is 16 + 17 * (4 + 129) = 2277 bytes.
void program_bank_to_state(const program_bank* bank, uint32_t current, const program* settings,
                           std::vector<uint8_t>* data) {
    if (data == nullptr) return;
    data->clear();
    // An empty vector, not a partial state, is what a caller gets for a missing bank or settings.
    if (bank == nullptr || settings == nullptr) return;
    data->resize(kBankStateHeaderBytes);
    std::memcpy(data->data(), kStateMagic, 4);
    put_u32(data->data() + 4, kBankStateVersion);
    put_u32(data->data() + 8, current);
    put_u32(data->data() + 12, static_cast<uint32_t>(bank->programs.size()));
    append_image(settings, data);
    for (const program_ptr& prog : bank->programs) append_image(prog.get(), data);
}

bool program_bank_from_state(program_bank* bank, uint32_t* current, program* settings,
                             const void* data, size_t byte_size, bool* bank_read) {
    if (bank == nullptr || current == nullptr || settings == nullptr) return false;
    // Cleared before any data is read: a true return with this still false means that the settings
    // were read and the bank was left as it was.
    if (bank_read) *bank_read = false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // The settings alone, as every earlier build saved them.
    if (data != nullptr && byte_size >= kStateHeaderBytes &&
        std::memcmp(bytes, kStateMagic, 4) == 0 && get_u32(bytes + 4) != kBankStateVersion)
        return program_from_state(settings, data, byte_size);
    if (data == nullptr || byte_size < kStateHeaderBytes ||
        std::memcmp(bytes, kStateMagic, 4) != 0) {
        // The settings' reader says which of its checks failed.
        return program_from_state(settings, data, byte_size);
    }
    if (byte_size < kBankStateHeaderBytes) {
        std::fprintf(stderr, "saved bank rejected: %u bytes end within its header\n",
                     static_cast<unsigned>(byte_size));
        return false;
    }
    const uint32_t chosen = get_u32(bytes + 8);
    const uint32_t count = get_u32(bytes + 12);
    // The number of programs must match exactly, and the chosen one must lie within it: with 16
    // programs, 0 to 15.
    if (count != bank->programs.size() || chosen >= count) {
        std::fprintf(stderr,
                     "saved bank rejected: %u programs, program %u chosen; this build has %u\n",
                     count, chosen, static_cast<unsigned>(bank->programs.size()));
        return false;
    }
    // Everything is read into copies first: a bank refused half-way changes nothing.
    size_t at = kBankStateHeaderBytes;
    // A copy rather than an empty program, because program_from_memory compares the stored count
    // with the shape of the program it fills.
    program now = *settings;
    if (!read_image(bytes, byte_size, &at, &now, "the settings", 0)) return false;
    std::vector<program> programs;
    programs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        programs.push_back(*bank->programs[i]);
        if (!read_image(bytes, byte_size, &at, &programs.back(), "program", i)) return false;
    }
    // The images must use up the data exactly; bytes left over refuse the bank while it is still
    // unchanged.
    if (at != byte_size) {
        std::fprintf(stderr, "saved bank rejected: %u bytes past its last program\n",
                     static_cast<unsigned>(byte_size - at));
        return false;
    }
    // Nothing below can refuse the data any more. The contents move into the existing program
    // objects, so the bank's pointers stay as they are.
    for (uint32_t i = 0; i < count; ++i) *bank->programs[i] = std::move(programs[i]);
    *settings = std::move(now);
    *current = chosen;
    if (bank_read) *bank_read = true;
    return true;
}

bool bank_to_file(const program_bank* bank, uint32_t current, const program* settings,
                  uint32_t fx_id, uint32_t fx_version, const char* filename) {
    if (bank == nullptr || settings == nullptr || filename == nullptr) return false;
    std::vector<uint8_t> chunk;
    program_bank_to_state(bank, current, settings, &chunk);
    // Zero-filled, which takes care of the 128 reserved bytes between offsets 28 and 156.
    std::vector<uint8_t> file(kFxbHeaderBytes, 0);
    std::memcpy(file.data(), "CcnK", 4);
    // Counts what follows the first 8 bytes. A chunk of 2277 bytes gives 152 + 2277 = 2429 here
    // and 2277 at offset 156, in a file of 2437; bank_from_file checks both against the file's
    // length.
    put_u32_be(file.data() + 4, static_cast<uint32_t>(kFxbHeaderBytes - 8 + chunk.size()));
    std::memcpy(file.data() + 8, "FBCh", 4);
    put_u32_be(file.data() + 12, kFxbVersion);
    put_u32_be(file.data() + 16, fx_id);
    put_u32_be(file.data() + 20, fx_version);
    put_u32_be(file.data() + 24, static_cast<uint32_t>(bank->programs.size()));
    put_u32_be(file.data() + 156, static_cast<uint32_t>(chunk.size()));
    file.insert(file.end(), chunk.begin(), chunk.end());
    return bytes_to_file(file, filename, "bank file");
}

bool bank_from_file(program_bank* bank, uint32_t* current, program* settings, uint32_t fx_id,
                    const char* filename) {
    if (bank == nullptr || current == nullptr || settings == nullptr || filename == nullptr)
        return false;
    std::vector<uint8_t> file;
    if (!bytes_from_file(filename, "bank file", &file)) return false;
    const uint8_t* b = file.data();
    const char* refusal = nullptr;
    // The size test comes first, so the reads at fixed offsets, here and in the tests after it,
    // stay inside the file.
    if (file.size() < kFxbHeaderBytes || std::memcmp(b, "CcnK", 4) != 0 ||
        std::memcmp(b + 8, "FBCh", 4) != 0)
        refusal = "not a bank file of a plug-in's own data";
    else if (get_u32_be(b + 16) != fx_id)
        refusal = "a bank of another plug-in";
    else if (get_u32_be(b + 4) != file.size() - 8 ||
             get_u32_be(b + 156) != file.size() - kFxbHeaderBytes)
        refusal = "its sizes do not match its length (cut short?)";
    if (refusal != nullptr) {
        std::fprintf(stderr, "bank file %s not loaded: %s\n", filename, refusal);
        return false;
    }
    // The return value alone cannot tell a bank from a single program's settings, as
    // program_bank_from_state succeeds for both.
    bool whole_bank = false;
    if (!program_bank_from_state(bank, current, settings, b + kFxbHeaderBytes,
                                 file.size() - kFxbHeaderBytes, &whole_bank))
        return false;
    if (!whole_bank) {
        // Version 1 data is one program's settings: read, but no bank; nothing changes.
        std::fprintf(stderr, "bank file %s not loaded: it holds no bank\n", filename);
        return false;
    }
    return true;
}

void program_free(program* p_prog) {
    // Deleting a null pointer does nothing, so null needs no test.
    delete p_prog;
}

void program_bank_free(program_bank* p_bank) {
    if (p_bank == nullptr) return;
    delete p_bank;
}
