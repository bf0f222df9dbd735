#include "host/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/save_target.h"

namespace ostrel_host {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "WAV samples are written as the processor holds them: little-endian");

constexpr uint64_t kRiffMax = 0xFFFFFFFFull;  // the largest 32-bit size field

// "fmt " body of 32-bit float samples: the plain IEEE float tag up to two channels, the
// extensible form (with the float sub-format and no speaker assignment) beyond.
std::vector<uint8_t> format_chunk(int rate, int channels) {
    std::vector<uint8_t> b;
    auto u16 = [&b](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const bool extensible = channels > 2;
    u16(extensible ? 0xFFFE : 3);
    u16(uint32_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 4u * uint32_t(channels));  // bytes per second
    u16(4u * uint32_t(channels));                   // bytes per frame
    u16(32);                                        // bits per sample
    if (extensible) {
        u16(22);
        u16(32);  // valid bits
        u32(0);   // channel mask: none assigned
        static const uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), kFloatGuid, kFloatGuid + 16);
    } else {
        u16(0);  // no extension
    }
    return b;
}

// Header bytes before the samples of a plain WAV file: RIFF, fmt, fact and data headers.
uint64_t plain_header_bytes(int channels) {
    return 12 + 8 + (channels > 2 ? 40 : 18) + 12 + 8;
}

class byte_writer {
  public:
    void tag(const char* four) { bytes.insert(bytes.end(), four, four + 4); }
    void u32(uint64_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void chunk(const char* four, const std::vector<uint8_t>& body) {
        tag(four);
        u32(body.size());
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    std::vector<uint8_t> bytes;
};

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

bool wav_needs_rf64(int64_t frames, int channels) {
    const uint64_t data = uint64_t(frames) * uint64_t(channels) * 4u;
    return plain_header_bytes(channels) - 8 + data > kRiffMax;
}

std::vector<uint8_t> wav_header(int rate, int channels, int64_t frames, bool rf64) {
    const uint64_t data = uint64_t(frames) * uint64_t(channels) * 4u;
    const std::vector<uint8_t> fmt = format_chunk(rate, channels);
    byte_writer w;
    if (rf64) {
        // The 32-bit fields say "see ds64", which holds the true sizes.
        const uint64_t header = 12 + 36 + 8 + fmt.size() + 12 + 8;
        w.tag("RF64");
        w.u32(kRiffMax);
        w.tag("WAVE");
        w.tag("ds64");
        w.u32(28);
        w.u64(header - 8 + data);  // RIFF size
        w.u64(data);
        w.u64(uint64_t(frames));
        w.u32(0);  // no table of other chunk sizes
        w.chunk("fmt ", fmt);
        w.tag("fact");
        w.u32(4);
        w.u32(kRiffMax);
        w.tag("data");
        w.u32(kRiffMax);
    } else {
        w.tag("RIFF");
        w.u32(plain_header_bytes(channels) - 8 + data);
        w.tag("WAVE");
        w.chunk("fmt ", fmt);
        w.tag("fact");
        w.u32(4);
        w.u32(uint64_t(frames));
        w.tag("data");
        w.u32(data);
    }
    return w.bytes;
}

audio_file::~audio_file() {
    discard();
}

bool audio_file::open_direct(const std::string& path, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
    if (S_ISDIR(st.st_mode)) {
        *error = "cannot write '" + path + "': it is a folder";
        return true;
    }
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) *error = errno_text("cannot write '" + path + "'");
    regular_ = false;
    return true;
}

bool audio_file::open_regular(const std::string& path, std::string* error) {
    std::string refusal;
    if (!save_target_resolve(path, &target_, &refusal)) {
        *error = "cannot write '" + path + "': " + refusal;
        return false;
    }
    struct stat st;
    const bool existing = stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The rename would replace a file its owner made read-only, root's or not: a file nobody
    // may write is one the user meant to keep.
    if (existing && (st.st_mode & 0222) == 0) {
        *error = "cannot write '" + path +
                 "': " + (target_ == path ? std::string("it is") : "'" + target_ + "' is") +
                 " read-only";
        return false;
    }
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ =
            target_ + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        // A new file gets 0666 less the umask, as any file the user creates.
        fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temporary_.clear();
        *error = errno_text("cannot write '" + path + "'");
        return false;
    }
    // Replacing a file keeps its permissions.
    if (existing && fchmod(fd_, st.st_mode & 07777) != 0) {
        *error = errno_text("cannot write '" + path + "'");
        discard();
        return false;
    }
    regular_ = true;
    return true;
}

bool audio_file::start(audio_format format, int rate, int channels, int64_t frames,
                       std::string* error) {
    format_ = format;
    rate_ = rate;
    channels_ = channels;
    frames_ = frames;
    if (format == audio_format::wav) {
        rf64_ = wav_needs_rf64(frames, channels);
        const std::vector<uint8_t> header = wav_header(rate, channels, frames, rf64_);
        return write_bytes(header.data(), header.size(), error);
    }
    // libsndfile seeks back at the end to complete the header: only where the target can.
    if (!regular_) return flac_stream_.start(fd_, rate, channels, frames, error);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    flac_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (flac_ == nullptr) {
        *error = std::string("cannot start the FLAC stream: ") + sf_strerror(nullptr);
        return false;
    }
    sf_command(flac_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool audio_file::write(const float* interleaved, int frames, std::string* error) {
    if (format_ == audio_format::wav) {
        return write_bytes(interleaved, size_t(frames) * size_t(channels_) * sizeof(float), error);
    }
    if (flac_stream_.active()) return flac_stream_.write(interleaved, frames, error);
    if (sf_writef_float(flac_, interleaved, frames) != frames) {
        *error = std::string("writing failed: ") + sf_strerror(flac_);
        return false;
    }
    return true;
}

bool audio_file::write_bytes(const void* data, size_t size, std::string* error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = errno_text("writing failed");
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool audio_file::finish(std::string* error) {
    if (flac_stream_.active() && !flac_stream_.finish(error)) return false;
    if (flac_ != nullptr) {
        const int closed = sf_close(flac_);
        flac_ = nullptr;
        if (closed != 0) {
            *error = std::string("closing failed: ") + sf_strerror(nullptr);
            return false;
        }
    }
    if (regular_ && fsync(fd_) != 0) {
        *error = errno_text("flushing failed");
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        *error = errno_text("closing failed");
        return false;
    }
    if (!regular_) return true;

    // What a reader will see: the header must announce exactly what was written.
    SF_INFO info{};
    SNDFILE* check = sf_open(temporary_.c_str(), SFM_READ, &info);
    // libsndfile names the extensible header (more than two channels) apart.
    const int major = format_ == audio_format::flac ? SF_FORMAT_FLAC
                      : rf64_                       ? SF_FORMAT_RF64
                      : channels_ > 2               ? SF_FORMAT_WAVEX
                                                    : SF_FORMAT_WAV;
    const bool right = check != nullptr && info.frames == frames_ && info.channels == channels_ &&
                       info.samplerate == rate_ && (info.format & SF_FORMAT_TYPEMASK) == major;
    if (check != nullptr) sf_close(check);
    if (!right) {
        *error = "the file came out with a wrong header (" + std::to_string(info.frames) +
                 " frames instead of " + std::to_string(frames_) + ")";
        return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        *error = errno_text("cannot replace '" + target_ + "'");
        return false;
    }
    temporary_.clear();
    // The new directory entry made durable too (best effort: not every file system can).
    const size_t slash = target_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void audio_file::discard() {
    flac_stream_.abandon();
    if (flac_ != nullptr) sf_close(flac_);
    flac_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace ostrel_host
