#pragma once
// A small VST 3 host for the tests: loads a bundle, creates its class, and drives the component
// and its controller with the objects a host provides (streams, parameter changes, event
// lists, a component handler). It shares the plug-in's interface header, so it cannot catch a
// layout or identifier mistake there; Ardour's tools are the referee for those.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vst3_abi/vst3_abi.h"

namespace vst3_host {

// Host objects count references but live as long as the test that made them.
template <class Interface>
class host_object : public Interface {
  public:
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override {
        if (vst3::uid_equal(iid, vst3::kFUnknownIid) || vst3::uid_equal(iid, own_iid())) {
            *obj = this;
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 VST3_CALL addRef() override { return ++refs; }
    vst3::uint32 VST3_CALL release() override { return --refs; }
    int refs = 1;

  protected:
    virtual const vst3::uid_words& own_iid() const = 0;
};

// A memory stream. `read_limit` > 0 cuts every read to at most that many bytes (a host whose
// stream comes back short).
class memory_stream final : public host_object<vst3::IBStream> {
  public:
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    int32_t read_limit = 0;

    vst3::tresult VST3_CALL read(void* buffer, vst3::int32 n, vst3::int32* got) override;
    vst3::tresult VST3_CALL write(void* buffer, vst3::int32 n, vst3::int32* wrote) override;
    vst3::tresult VST3_CALL seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult VST3_CALL tell(vst3::int64* pos) override;

  protected:
    const vst3::uid_words& own_iid() const override { return vst3::kIBStreamIid; }
};

class value_queue final : public host_object<vst3::IParamValueQueue> {
  public:
    vst3::ParamID id = 0;
    std::vector<std::pair<int32_t, double>> points;

    vst3::ParamID VST3_CALL getParameterId() override { return id; }
    vst3::int32 VST3_CALL getPointCount() override {
        return static_cast<vst3::int32>(points.size());
    }
    vst3::tresult VST3_CALL getPoint(vst3::int32 index, vst3::int32& offset,
                                     vst3::ParamValue& value) override;
    vst3::tresult VST3_CALL addPoint(vst3::int32 offset, vst3::ParamValue value,
                                     vst3::int32& index) override;

  protected:
    const vst3::uid_words& own_iid() const override { return vst3::kIParamValueQueueIid; }
};

// Parameter changes of one block; queues keep their addresses while the list lives.
class parameter_changes final : public host_object<vst3::IParameterChanges> {
  public:
    std::vector<std::unique_ptr<value_queue>> queues;
    void clear() { queues.clear(); }
    // Empties every queue but keeps it (and its storage) for the next block.
    void clear_points() {
        for (auto& q : queues) q->points.clear();
    }
    void add(vst3::ParamID id, int32_t offset, double value);
    // The value last given for `id`, or -1 when none was.
    double last_value(vst3::ParamID id) const;

    vst3::int32 VST3_CALL getParameterCount() override {
        return static_cast<vst3::int32>(queues.size());
    }
    vst3::IParamValueQueue* VST3_CALL getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* VST3_CALL addParameterData(const vst3::ParamID& id,
                                                       vst3::int32& index) override;

  protected:
    const vst3::uid_words& own_iid() const override { return vst3::kIParameterChangesIid; }
};

class event_list final : public host_object<vst3::IEventList> {
  public:
    std::vector<vst3::Event> events;
    void clear() { events.clear(); }
    void note_on(int32_t offset, int channel, int pitch, float velocity);
    void note_off(int32_t offset, int channel, int pitch);

    vst3::int32 VST3_CALL getEventCount() override {
        return static_cast<vst3::int32>(events.size());
    }
    vst3::tresult VST3_CALL getEvent(vst3::int32 index, vst3::Event& e) override;
    vst3::tresult VST3_CALL addEvent(vst3::Event& e) override;

  protected:
    const vst3::uid_words& own_iid() const override { return vst3::kIEventListIid; }
};

class component_handler final : public host_object<vst3::IComponentHandler> {
  public:
    // An edit the controller told: 'b' begin, 'p' perform (with its value), 'e' end.
    struct edit {
        char kind;
        vst3::ParamID id;
        double value;
    };
    std::vector<int32_t> restarts;
    std::vector<edit> edits;

    vst3::tresult VST3_CALL beginEdit(vst3::ParamID id) override {
        edits.push_back({'b', id, 0.0});
        return vst3::kResultOk;
    }
    vst3::tresult VST3_CALL performEdit(vst3::ParamID id, vst3::ParamValue value) override {
        edits.push_back({'p', id, value});
        return vst3::kResultOk;
    }
    vst3::tresult VST3_CALL endEdit(vst3::ParamID id) override {
        edits.push_back({'e', id, 0.0});
        return vst3::kResultOk;
    }
    vst3::tresult VST3_CALL restartComponent(vst3::int32 flags) override {
        restarts.push_back(flags);
        return vst3::kResultOk;
    }

  protected:
    const vst3::uid_words& own_iid() const override { return vst3::kIComponentHandlerIid; }
};

// The frame around a view, with the run loop a Linux host offers through it (left out when
// `run_loop` is false): it records the handlers and timers the view registers; the test is
// the loop that calls them.
class host_frame final : public vst3::IPlugFrame, public vst3::linux_ui::IRunLoop {
  public:
    bool run_loop = true;
    int refs = 1;
    std::vector<std::pair<vst3::linux_ui::IEventHandler*, int>> handlers;
    std::vector<std::pair<vst3::linux_ui::ITimerHandler*, uint64_t>> timers;
    int resize_requests = 0;

    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return ++refs; }
    vst3::uint32 VST3_CALL release() override { return --refs; }
    vst3::tresult VST3_CALL resizeView(vst3::IPlugView*, vst3::ViewRect*) override {
        ++resize_requests;
        return vst3::kResultFalse;
    }
    vst3::tresult VST3_CALL registerEventHandler(vst3::linux_ui::IEventHandler* handler,
                                                 vst3::linux_ui::FileDescriptor fd) override;
    vst3::tresult VST3_CALL unregisterEventHandler(vst3::linux_ui::IEventHandler* handler) override;
    vst3::tresult VST3_CALL registerTimer(vst3::linux_ui::ITimerHandler* handler,
                                          vst3::linux_ui::TimerInterval ms) override;
    vst3::tresult VST3_CALL unregisterTimer(vst3::linux_ui::ITimerHandler* handler) override;
};

// A loaded module: its entry on load (ModuleEntry on Linux, InitDll on Windows), its exit and
// the unloading when destroyed.
class module {
  public:
    // The bundle's Contents/x86_64-linux/<name>.so (Contents/x86_64-win/<name>.vst3 on
    // Windows); null with the reason in `error`.
    static std::unique_ptr<module> load(const std::string& bundle, std::string* error);
    ~module();
    vst3::IPluginFactory* factory() const { return factory_; }
    vst3::IPluginFactory2* factory2() const { return factory2_; }
    void* symbol(const char* name) const;

  private:
    module() = default;
    void* handle_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
    vst3::IPluginFactory2* factory2_ = nullptr;
};

// One instance of a class, component and controller, set up as a host would.
class instance {
  public:
    // Creates the class, initialises it, finds the controller (on the component or through
    // its controller class) and gives it the handler. Null with the reason in `error`.
    static std::unique_ptr<instance> create(const module& m, const vst3::uid_words& cid,
                                            std::string* error);
    ~instance();

    vst3::IComponent* component = nullptr;
    vst3::IAudioProcessor* processor = nullptr;
    vst3::IEditController* controller = nullptr;
    vst3::IMidiMapping* mapping = nullptr;
    component_handler handler;

    // Arrangement, setupProcessing, setActive and setProcessing, as a host starts a plug-in.
    bool start(double rate, int32_t max_block);
    // One block of `frames` (0: a flush with no buffers) with the given changes and events.
    // The controller takes the values the component reported, as a host passes them on.
    vst3::tresult process(int32_t frames, parameter_changes* changes = nullptr,
                          event_list* events = nullptr);
    const float* output(int channel) const { return out_[static_cast<size_t>(channel)].data(); }
    parameter_changes reported;  // what the last block reported

    // A MIDI controller message as a host with the mapping interface hands it over: the
    // mapped parameter's change at `offset`, with the controller's value / 127. False when
    // the plug-in maps it to nothing.
    bool midi_controller(parameter_changes* changes, int32_t offset, int channel, int number,
                         int value);

    std::vector<uint8_t> state();
    vst3::tresult set_state(const std::vector<uint8_t>& bytes, int32_t read_limit = 0);

  private:
    instance() = default;
    std::vector<std::vector<float>> out_;
};

// The bundle built by this tree, and its class.
std::string built_bundle();
std::string utf8(const vst3::TChar* text);

}  // namespace vst3_host
