#pragma once
// The renderer's output file. A regular file (or a name not yet taken) is written to a fresh
// temporary file beside the file the name leads to and replaces it only once it is complete
// and its header reads back right, so a failed render never costs the previous file; anything
// else (a named pipe, standard output, a device) is written directly.
//
// WAV is 32-bit float with the header written first, from the length known before rendering:
// plain RIFF while the sizes fit its 32-bit fields, RF64 (EBU Tech 3306) past them. FLAC is
// 24-bit: through libsndfile into a regular file, which it completes by seeking back, and in one
// forward pass (flac_stream.h) into anything else.
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/flac_stream.h"

namespace ostrel_host {

enum class audio_format { wav, flac };

// True when `frames` of `channels` float samples need RF64: a plain WAV file's RIFF size (the
// whole file less 8 bytes) must fit 32 bits.
bool wav_needs_rf64(int64_t frames, int channels);
// The header bytes before the samples, plain or RF64.
std::vector<uint8_t> wav_header(int rate, int channels, int64_t frames, bool rf64);

class audio_file {
  public:
    audio_file() = default;
    audio_file(const audio_file&) = delete;
    audio_file& operator=(const audio_file&) = delete;
    ~audio_file();  // an unfinished file is discarded

    // Opens a target that is not a regular file (a named pipe waits here for its reader).
    // Returns false when the target is a regular file or missing: open_regular() then.
    bool open_direct(const std::string& path, std::string* error);
    // Creates the temporary file beside the (link-resolved) target. Refuses a link the
    // kernel would not follow for us (save_target_resolve) and an existing file without any
    // write permission.
    bool open_regular(const std::string& path, std::string* error);
    // Writes the header; `frames` is the exact length about to be written.
    bool start(audio_format format, int rate, int channels, int64_t frames, std::string* error);
    bool write(const float* interleaved, int frames, std::string* error);
    // Completes the file: for a regular target, flushes it to the device, checks the header
    // read back from it and renames it over the target.
    bool finish(std::string* error);
    // Removes the temporary file, if any.
    void discard();

    int fd() const { return fd_; }
    // The temporary file being written (regular targets), empty otherwise.
    const std::string& temporary() const { return temporary_; }
    bool rf64() const { return rf64_; }

  private:
    bool write_bytes(const void* data, size_t size, std::string* error);

    int fd_ = -1;
    bool regular_ = false;
    bool rf64_ = false;
    std::string target_;     // the file to replace (regular targets)
    std::string temporary_;  // beside it, while unfinished
    audio_format format_ = audio_format::wav;
    int rate_ = 0, channels_ = 0;
    int64_t frames_ = 0;
    SNDFILE* flac_ = nullptr;  // FLAC into a regular file
    flac_stream flac_stream_;  // FLAC into anything else
};

}  // namespace ostrel_host
