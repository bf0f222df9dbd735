#pragma once
// FLAC written in one pass, for targets that cannot seek (a pipe, standard output). An encoder
// that can seek goes back at the end to fill in the stream's length, checksum and frame sizes;
// on a pipe those bytes would land after the audio and break the stream. Here the length is
// known before the first sample, so the header written first already holds it, and the fields
// only known at the end (the checksum, the frame sizes) stay at their "unknown" value.
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel_host {

class flac_stream {
  public:
    flac_stream() = default;
    flac_stream(const flac_stream&) = delete;
    flac_stream& operator=(const flac_stream&) = delete;
    ~flac_stream();

    // 24-bit samples onto `fd`, `frames` frames in all; the header goes out here.
    bool start(int fd, int rate, int channels, int64_t frames, std::string* error);
    // Floats at full scale 1.0, held to the 24-bit range.
    bool write(const float* interleaved, int frames, std::string* error);
    bool finish(std::string* error);  // the encoder's last frame
    void abandon();                   // frees the encoder, writes nothing more
    bool active() const { return encoder_ != nullptr; }

  private:
    void* encoder_ = nullptr;  // FLAC__StreamEncoder
    int fd_ = -1;
    int channels_ = 0;
    int write_errno_ = 0;           // the first failed write's errno
    std::vector<int32_t> samples_;  // one block, converted

    friend struct flac_stream_access;
};

}  // namespace ostrel_host
