#include "program/program.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The state header: a magic that tells our chunk from any other plug-in's, and a layout version.
constexpr uint8_t kStateMagic[4] = {'M', 'G', 's', 't'};
constexpr uint32_t kStateVersion = 1;
constexpr size_t kStateHeaderBytes = 8;

// A program file is one image of a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxProgramFileBytes = 64 * 1024;

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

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

template <typename T>
T entry(const std::vector<T>& v, uint32_t j) {
    return j < v.size() ? v[j] : T(0);
}

bool replace_file(const std::string& from, const char* to) {
#ifdef _WIN32
    // rename() refuses an existing target on Windows.
    return MoveFileExA(from.c_str(), to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to) == 0;
#endif
}

}  // namespace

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
    return static_cast<unsigned int>(p_prog->name.size() + 5 + 12u * p_prog->nb_parameters);
}

program_bank* program_bank_create(const char* name, unsigned int nb_programs, control* p_control) {
    program_bank* bank = new program_bank;
    bank->name = name ? name : "";
    bank->nb_programs = nb_programs;
    const unsigned int count = p_control ? p_control->nb_parameters : 0;
    bank->programs.reserve(nb_programs);
    for (unsigned int i = 0; i < nb_programs; ++i) {
        program* prog = program_create("INIT", count);
        program_from_control(prog, p_control);
        bank->programs.push_back(prog);
    }
    if (p_control) p_control->nb_programs = nb_programs;
    return bank;
}

void program_from_control(program* p_prog, control* p_control) {
    if (p_prog == nullptr || p_control == nullptr) return;
    size_t room = p_prog->midi_cc.size();
    if (p_prog->midi_channel.size() < room) room = p_prog->midi_channel.size();
    if (p_prog->parameter_value.size() < room) room = p_prog->parameter_value.size();
    for (uint32_t j = 0; j < p_control->nb_parameters && j < room; ++j) {
        const parameter* par = p_control->parameters[j];
        p_prog->midi_cc[j] = static_cast<int32_t>(par->midi_cc.load(std::memory_order_relaxed));
        p_prog->midi_channel[j] =
            static_cast<int32_t>(par->midi_channel.load(std::memory_order_relaxed));
        p_prog->parameter_value[j] = control_get_parameter(p_control, static_cast<int>(j));
    }
}

void program_to_memory(const program* p_prog, std::vector<uint8_t>* data) {
    if (data == nullptr) return;
    data->clear();
    if (p_prog == nullptr) return;
    const uint32_t count = p_prog->nb_parameters;
    const size_t n = p_prog->name.size();
    data->assign(program_get_mem_size(p_prog), 0);
    uint8_t* out = data->data();
    std::memcpy(out, p_prog->name.c_str(), n + 1);
    out += n + 1;
    put_u32(out, count);
    out += 4;
    for (uint32_t j = 0; j < count; ++j, out += 4) {
        put_u32(out, static_cast<uint32_t>(entry(p_prog->midi_cc, j)));
    }
    for (uint32_t j = 0; j < count; ++j, out += 4) {
        put_u32(out, static_cast<uint32_t>(entry(p_prog->midi_channel, j)));
    }
    for (uint32_t j = 0; j < count; ++j, out += 4) {
        put_u32(out, float_bits(entry(p_prog->parameter_value, j)));
    }
}

bool program_from_memory(program* p_prog, const void* data, unsigned int byte_size) {
    if (p_prog == nullptr) return false;
    if (data == nullptr) {
        std::printf("program image rejected: no data\n");
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const void* nul = std::memchr(bytes, 0, byte_size);
    if (nul == nullptr) {
        std::printf("program image rejected: the name does not end within its %u bytes\n",
                    byte_size);
        return false;
    }
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
    if (n + 5 > byte_size) {
        std::printf("program image rejected: %u bytes end before the parameter count\n", byte_size);
        return false;
    }
    const uint32_t count = get_u32(bytes + n + 1);
    if (count != p_prog->nb_parameters || count != p_prog->midi_cc.size() ||
        count != p_prog->midi_channel.size() || count != p_prog->parameter_value.size()) {
        std::printf("program image rejected: %u parameters stored, the program has %u\n", count,
                    p_prog->nb_parameters);
        return false;
    }
    const uint64_t need = n + 5 + 12ull * count;
    if (need > byte_size) {
        std::printf("program image rejected: %u bytes hold less than its %llu\n", byte_size,
                    static_cast<unsigned long long>(need));
        return false;
    }
    // Valid: only now does the program change.
    p_prog->name.assign(reinterpret_cast<const char*>(bytes), n);
    const uint8_t* in = bytes + n + 5;
    for (uint32_t j = 0; j < count; ++j, in += 4) {
        p_prog->midi_cc[j] = static_cast<int32_t>(get_u32(in));
    }
    for (uint32_t j = 0; j < count; ++j, in += 4) {
        p_prog->midi_channel[j] = static_cast<int32_t>(get_u32(in));
    }
    for (uint32_t j = 0; j < count; ++j, in += 4) {
        p_prog->parameter_value[j] = bits_float(get_u32(in));
    }
    return true;
}

bool program_to_file(const program* p_prog, const char* filename) {
    if (p_prog == nullptr || filename == nullptr) return false;
    std::vector<uint8_t> image;
    program_to_memory(p_prog, &image);
    // The image goes to a temporary file beside the target, which then replaces the target in
    // one step: a failed write leaves the previous file intact.
    const std::string temporary = std::string(filename) + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::printf("cannot write program file %s\n", filename);
        return false;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || !replace_file(temporary, filename)) {
        std::remove(temporary.c_str());
        std::printf("cannot write program file %s\n", filename);
        return false;
    }
    return true;
}

bool program_from_file(program* p_prog, const char* filename) {
    if (p_prog == nullptr || filename == nullptr) return false;
    FILE* file = std::fopen(filename, "rb");
    if (file == nullptr) {
        std::printf("cannot open program file %s\n", filename);
        return false;
    }
    // The whole file, so that an image whose name differs in length from the program's still
    // loads; one byte more than the bound tells an oversized file.
    std::vector<uint8_t> bytes(kMaxProgramFileBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file);
        if (n == 0) break;
        got += n;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::printf("cannot read program file %s\n", filename);
        return false;
    }
    if (got > kMaxProgramFileBytes) {
        std::printf("program file %s is larger than %u bytes, not loaded\n", filename,
                    static_cast<unsigned>(kMaxProgramFileBytes));
        return false;
    }
    return program_from_memory(p_prog, bytes.data(), static_cast<unsigned int>(got));
}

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
        std::printf("saved state rejected: %u bytes hold no header\n",
                    data ? static_cast<unsigned>(byte_size) : 0u);
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (std::memcmp(bytes, kStateMagic, 4) != 0) {
        std::printf("saved state rejected: not this instrument's state\n");
        return false;
    }
    const uint32_t version = get_u32(bytes + 4);
    if (version != kStateVersion) {
        std::printf("saved state rejected: version %u, this build reads %u\n", version,
                    kStateVersion);
        return false;
    }
    const uint8_t* image = bytes + kStateHeaderBytes;
    const size_t image_bytes = byte_size - kStateHeaderBytes;
    // A state is exactly one image: the name's end fixes the length the count implies, and any
    // other length means the chunk was cut or padded by something other than this instrument.
    const void* nul = std::memchr(image, 0, image_bytes);
    if (nul != nullptr) {
        const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - image);
        if (n + 5 <= image_bytes) {
            const uint64_t need = n + 5 + 12ull * get_u32(image + n + 1);
            if (need < image_bytes) {
                std::printf("saved state rejected: %u bytes, its image takes %llu\n",
                            static_cast<unsigned>(byte_size),
                            static_cast<unsigned long long>(need + kStateHeaderBytes));
                return false;
            }
        }
    }
    if (image_bytes > UINT32_MAX) {
        std::printf("saved state rejected: %llu bytes\n",
                    static_cast<unsigned long long>(byte_size));
        return false;
    }
    return program_from_memory(p_prog, image, static_cast<unsigned int>(image_bytes));
}

void program_apply_assignments(const program* p_prog, control* p_control) {
    if (p_prog == nullptr || p_control == nullptr) return;
    size_t count = p_prog->nb_parameters;
    if (p_prog->midi_cc.size() < count) count = p_prog->midi_cc.size();
    if (p_prog->midi_channel.size() < count) count = p_prog->midi_channel.size();
    if (p_control->nb_parameters < count) count = p_control->nb_parameters;
    for (size_t j = 0; j < count; ++j) {
        parameter* par = p_control->parameters[j];
        par->midi_cc.store(static_cast<uint32_t>(p_prog->midi_cc[j]), std::memory_order_relaxed);
        par->midi_channel.store(static_cast<uint32_t>(p_prog->midi_channel[j]),
                                std::memory_order_relaxed);
    }
}

// Banks have no byte layout: these do nothing.
void bank_from_memory(program_bank* p_bank, const void* data, unsigned int byte_size) {}
void bank_to_file(program_bank* p_bank, const char* filename) {}
void bank_from_file(program_bank* p_bank, const char* filename) {}

void program_free(program* p_prog) {
    delete p_prog;
}

void program_bank_free(program_bank* p_bank) {
    if (p_bank == nullptr) return;
    for (program* p : p_bank->programs) program_free(p);
    delete p_bank;
}
