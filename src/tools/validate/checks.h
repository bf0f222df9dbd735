#pragma once
// The validator's checks. Each runs in a child process of its own, so that a plug-in that
// crashes or hangs fails that check and the run goes on.
#include <vector>

#include "tools/validate/driver.h"

namespace validate {

struct Check {
    const char* name;
    const char* what;
    void (*run)(const Options&, Report&);
};

const std::vector<Check>& all_checks();

void check_declarations(const Options&, Report&);
void check_open(const Options&, Report&);
void check_host_order(const Options&, Report&);
void check_matrix(const Options&, Report&);
void check_events_offsets(const Options&, Report&);
void check_events_order(const Options&, Report&);
void check_events_many(const Options&, Report&);
void check_events_sysex(const Options&, Report&);
void check_events_status(const Options&, Report&);
void check_realtime(const Options&, Report&);
void check_threads(const Options&, Report&);
void check_instances(const Options&, Report&);
void check_state_readback(const Options&, Report&);
void check_state_display(const Options&, Report&);
void check_state_nonfinite(const Options&, Report&);
void check_process_accumulating(const Options&, Report&);
void check_editor_parent(const Options&, Report&);
void check_state_range(const Options&, Report&);
void check_events_sendback(const Options&, Report&);
void check_sizes(const Options&, Report&);
void check_state_roundtrip(const Options&, Report&);

// A fresh instance started at `rate` and `block`, or null after a failure in `r`.
std::unique_ptr<Instance> fresh(const Options& o, Report& r, float rate = 44100.f, int block = 512);

}  // namespace validate
