#pragma once
// The built-in INI texts (a readable file at the same relative path overrides each), a line
// reader over memory, and the INI parser.
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"

struct ini_data {
    std::string filename;
    uint32_t data_len = 0;
    std::vector<char> p_data;  // data_len bytes, not NUL-terminated
};

typedef int (*ini_handler)(void* user, const char* section, const char* name, const char* value);

// The built-in table, compiled from control/confs/ostrel.ini and harpmatrix/ostrel.ini.
// The override paths: "../control/confs/ostrel.ini", "../harpmatrix/ostrel.ini".
extern const char* const config_files[2];
extern const unsigned char ostrel_control[];
extern const unsigned int ostrel_control_len;
extern const unsigned char ostrel_harping_matrix[];
extern const unsigned int ostrel_harping_matrix_len;

ini_data* ini_load_data(const char* filename);
ini_data* ini_load_data_from_file(const char* filename);
// The built-in text for the name (leading-part match), ignoring the file system.
ini_data* ini_load_builtin(const char* filename);
// Returns 0 or the number of the first line that failed. A line longer than the parser's 199
// characters ends the parse; its number goes to *long_line (0 when none) if given.
int ini_parse(const ini_data* p_ini_data, ini_handler handler, void* user,
              int* long_line = nullptr);
void ini_data_free(ini_data* p_ini_data);
using ini_data_ptr = std::unique_ptr<ini_data, free_with<ini_data, ini_data_free>>;
char* fgets_memory(char* target, unsigned int size, char** stream, unsigned int* nb_chars);
