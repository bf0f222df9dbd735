/*
 * Turns float audio into 24-bit samples and has libFLAC encode them onto a file descriptor, moving
 * only forward. A stream runs through start, then write for each block, then finish; abandon drops
 * it at any point. Encoded bytes come back through a static callback, which leaves a failed
 * write's errno in the object for the method that called the encoder to report. The descriptor is
 * borrowed: nothing here closes it.
 */
#include "host/flac_stream.h"

#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace ostrel_host {

// A friend of flac_stream, so that a plain function libFLAC can call still reaches the private
// descriptor and errno.
struct flac_stream_access {
    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte* data,
                                                size_t bytes, uint32_t, uint32_t, void* user) {
        flac_stream* s = static_cast<flac_stream*>(user);
        // A pipe may take only part of the data: if 4096 of 10000 bytes go out, the next pass
        // sends the other 5904.
        while (bytes > 0) {
            const ssize_t n = ::write(s->fd_, data, bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of zero bytes sets no errno; EIO keeps write_errno_ non-zero, which the
                // error messages test.
                s->write_errno_ = n < 0 ? errno : EIO;
                return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
            }
            data += n;
            bytes -= size_t(n);
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
};

namespace {

FLAC__StreamEncoder* as_encoder(void* e) {
    return static_cast<FLAC__StreamEncoder*>(e);
}

// Full scale is 2^23, held to the 24-bit range (1.0 gives 0x7FFFFF), as libsndfile writes a
// regular file: the same render gives the same samples on either path.
constexpr float kScale = 8388608.0f;

}  // namespace

flac_stream::~flac_stream() {
    abandon();
}

bool flac_stream::start(int fd, int rate, int channels, int64_t frames, std::string* error) {
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    if (e == nullptr) {
        *error = "cannot start the FLAC stream: out of memory";
        return false;
    }
    encoder_ = e;
    fd_ = fd;
    channels_ = channels;
    bool ok = FLAC__stream_encoder_set_channels(e, uint32_t(channels)) &&
              FLAC__stream_encoder_set_bits_per_sample(e, 24) &&
              FLAC__stream_encoder_set_sample_rate(e, uint32_t(rate)) &&
              FLAC__stream_encoder_set_compression_level(e, 5) &&
              FLAC__stream_encoder_set_total_samples_estimate(e, uint64_t(frames));
    // No seek or tell callback: the encoder writes forward only.
    const FLAC__StreamEncoderInitStatus init =
        ok ? FLAC__stream_encoder_init_stream(e, &flac_stream_access::write, nullptr, nullptr,
                                              nullptr, this)
           : FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
    // Initialising already sends the header through the callback, so a closed pipe can fail here
    // with an errno.
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        *error = std::string("cannot start the FLAC stream: ") +
                 (write_errno_ ? std::strerror(write_errno_)
                               : FLAC__StreamEncoderInitStatusString[init]);
        abandon();
        return false;
    }
    return true;
}

bool flac_stream::write(const float* interleaved, int frames, std::string* error) {
    const size_t count = size_t(frames) * size_t(channels_);
    // Grows but never shrinks, so a short last block reuses the buffer.
    samples_.resize(std::max(samples_.size(), count));
    for (size_t i = 0; i < count; ++i) {
        const float scaled = interleaved[i] * kScale;
        // 0.5 becomes 4194304, and 1.0 scales to 8388608 and is held to 8388607. NaN would pass
        // through the clamp, so it becomes silence first.
        samples_[i] = std::isnan(scaled)
                          ? 0
                          : int32_t(std::lrintf(std::clamp(scaled, -kScale, kScale - 1.0f)));
    }
    if (!FLAC__stream_encoder_process_interleaved(as_encoder(encoder_), samples_.data(),
                                                  uint32_t(frames))) {
        *error =
            std::string("writing failed: ") +
            (write_errno_ ? std::strerror(write_errno_)
                          : FLAC__stream_encoder_get_resolved_state_string(as_encoder(encoder_)));
        return false;
    }
    return true;
}

bool flac_stream::finish(std::string* error) {
    // This flushes the last block through the callback, so it must come before abandon clears fd_.
    const bool ok = FLAC__stream_encoder_finish(as_encoder(encoder_)) != 0;
    if (!ok) {
        *error = std::string("closing failed: ") +
                 (write_errno_ ? std::strerror(write_errno_) : "the FLAC encoder failed");
    }
    abandon();
    return ok;
}

void flac_stream::abandon() {
    // Deleting an unfinished encoder finishes it first: with no file left to write to, its
    // last frame goes nowhere.
    fd_ = -1;
    if (encoder_ != nullptr) FLAC__stream_encoder_delete(as_encoder(encoder_));
    encoder_ = nullptr;
}

}  // namespace ostrel_host
