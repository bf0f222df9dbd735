#pragma once
// The VST 3 plug-in: one object that is the component (audio processor) and its edit
// controller at once, translating the host's calls onto the instrument interface.
//
// One object rather than two joined by a connection point: the controller's answers depend on
// what the processor's instrument holds (controller assignments a learn changes on the audio
// thread, values a mapped controller moved), and one object reads them where they live instead
// of copying them across a message channel that could fall behind. Hosts ask the component for
// its controller interface first and find it there; getControllerClassId says there is no
// separate class.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ostrel/instrument_api.h"
#include "vst3_abi/vst3_abi.h"

namespace organ_vst3 {

// The component's class: permanent, hosts keep it in their projects.
constexpr vst3::uid_words kComponentCid = {{0x5435BCE7, 0x776B2DA8, 0x64BE7B04, 0x4A743FE2}};
constexpr const char* kVendor = "Quendravik";
constexpr const char* kSubCategories = "Instrument|Synth";
constexpr const char* kSdkVersion = "VST 3.7.0";

// Parameter identifiers, permanent as the class (hosts keep them with automation). The ten
// parameters keep their indexes. The rest are hidden proxies: hosts translate MIDI controllers
// into parameter changes, so the controllers the instrument must see as messages (the keys'
// 120 and 123, any controller while a learn waits, controllers not bound to exactly one
// parameter, program change) reach it through these and are played back as the message.
constexpr vst3::ParamID kLearnId = 100;  // 1 arms MIDI learn; reads back 0 once it ended
// The root unit's program-change parameter: chooses a program of the factory bank (the unit's
// one program list, kFactoryListId), normalised as program / (programs - 1).
constexpr vst3::ParamID kProgramId = 101;
constexpr vst3::ProgramListID kFactoryListId = 0;
constexpr vst3::ParamID kControllerProxyBase = 0x1000;  // + channel x 128 + controller
constexpr vst3::ParamID kProgramProxyBase = 0x1800;     // + channel; value program / 127
constexpr int kMidiChannels = 16;
constexpr int kControllers = 128;
// The ten, learn, the controller and program proxies, then the program parameter.
constexpr int kParameterCount =
    OSTREL_NB_PARAMETERS + 1 + kMidiChannels * kControllers + kMidiChannels + 1;

// A proxy's identifier back to its message: false for an identifier that is none.
bool proxy_message(vst3::ParamID id, double value, uint8_t message[3]);

// IComponent and IEditController both name their state calls setState and getState with the
// same signature, and one override would serve both tables. Each face gives its pair a name of
// its own.
class component_face : public vst3::IComponent {
  public:
    vst3::tresult VST3_CALL setState(vst3::IBStream* state) final {
        return setComponentChunk(state);
    }
    vst3::tresult VST3_CALL getState(vst3::IBStream* state) final {
        return getComponentChunk(state);
    }
    virtual vst3::tresult setComponentChunk(vst3::IBStream* state) = 0;
    virtual vst3::tresult getComponentChunk(vst3::IBStream* state) = 0;
};
class controller_face : public vst3::IEditController {
  public:
    vst3::tresult VST3_CALL setState(vst3::IBStream* state) final {
        return setControllerChunk(state);
    }
    vst3::tresult VST3_CALL getState(vst3::IBStream* state) final {
        return getControllerChunk(state);
    }
    virtual vst3::tresult setControllerChunk(vst3::IBStream* state) = 0;
    virtual vst3::tresult getControllerChunk(vst3::IBStream* state) = 0;
};

class plugin;

// The panel the plug-in carries, as the plug-in sees it. It lives in its own library
// (organ_vst3_view.*, on the panel's toolkit), which this object's layer does not reach: the
// module's entry hands the maker in, and an object made without one has no view.
class panel_port {
  public:
    virtual ~panel_port() = default;
    // A parameter's value to show (any thread: it only stores it; the panel draws it later).
    virtual void show(int index, float value) = 0;
    // The program chosen last, which the panel's menu marks (any thread).
    virtual void show_program(int program) = 0;
    // A view for the host's window (the host's thread), or nullptr when one is alive already:
    // there is one panel.
    virtual vst3::IPlugView* create_view() = 0;
};
using panel_maker = std::unique_ptr<panel_port> (*)(plugin* owner);

class plugin final : public component_face,
                     public vst3::IAudioProcessor,
                     public controller_face,
                     public vst3::IMidiMapping,
                     public vst3::IUnitInfo {
  public:
    explicit plugin(ostrel_ptr instrument, panel_maker make_panel = nullptr);
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    // FUnknown (the one reference count of every face)
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override;
    vst3::uint32 VST3_CALL release() override;

    // IPluginBase
    vst3::tresult VST3_CALL initialize(vst3::FUnknown* context) override;
    vst3::tresult VST3_CALL terminate() override;

    // IComponent
    vst3::tresult VST3_CALL getControllerClassId(vst3::TUID classId) override;
    vst3::tresult VST3_CALL setIoMode(vst3::IoMode mode) override;
    vst3::int32 VST3_CALL getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
    vst3::tresult VST3_CALL getBusInfo(vst3::MediaType type, vst3::BusDirection dir,
                                       vst3::int32 index, vst3::BusInfo& bus) override;
    vst3::tresult VST3_CALL getRoutingInfo(vst3::RoutingInfo& inInfo,
                                           vst3::RoutingInfo& outInfo) override;
    vst3::tresult VST3_CALL activateBus(vst3::MediaType type, vst3::BusDirection dir,
                                        vst3::int32 index, vst3::TBool state) override;
    vst3::tresult VST3_CALL setActive(vst3::TBool state) override;
    // The instrument's chunk, as the VST 2.4 build's project state.
    vst3::tresult setComponentChunk(vst3::IBStream* state) override;
    vst3::tresult getComponentChunk(vst3::IBStream* state) override;

    // IAudioProcessor
    vst3::tresult VST3_CALL setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                               vst3::SpeakerArrangement* outputs,
                                               vst3::int32 numOuts) override;
    vst3::tresult VST3_CALL getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                              vst3::SpeakerArrangement& arr) override;
    vst3::tresult VST3_CALL canProcessSampleSize(vst3::int32 symbolicSampleSize) override;
    vst3::uint32 VST3_CALL getLatencySamples() override;
    vst3::tresult VST3_CALL setupProcessing(vst3::ProcessSetup& setup) override;
    vst3::tresult VST3_CALL setProcessing(vst3::TBool state) override;
    vst3::tresult VST3_CALL process(vst3::ProcessData& data) override;
    vst3::uint32 VST3_CALL getTailSamples() override;

    // IEditController
    vst3::tresult VST3_CALL setComponentState(vst3::IBStream* state) override;
    // The controller keeps nothing the component's chunk does not: its own state is empty.
    vst3::tresult setControllerChunk(vst3::IBStream* state) override;
    vst3::tresult getControllerChunk(vst3::IBStream* state) override;
    vst3::int32 VST3_CALL getParameterCount() override;
    vst3::tresult VST3_CALL getParameterInfo(vst3::int32 paramIndex,
                                             vst3::ParameterInfo& info) override;
    vst3::tresult VST3_CALL getParamStringByValue(vst3::ParamID id,
                                                  vst3::ParamValue valueNormalized,
                                                  vst3::String128 string) override;
    vst3::tresult VST3_CALL getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                                  vst3::ParamValue& valueNormalized) override;
    vst3::ParamValue VST3_CALL normalizedParamToPlain(vst3::ParamID id,
                                                      vst3::ParamValue valueNormalized) override;
    vst3::ParamValue VST3_CALL plainParamToNormalized(vst3::ParamID id,
                                                      vst3::ParamValue plainValue) override;
    vst3::ParamValue VST3_CALL getParamNormalized(vst3::ParamID id) override;
    vst3::tresult VST3_CALL setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult VST3_CALL setComponentHandler(vst3::IComponentHandler* handler) override;
    vst3::IPlugView* VST3_CALL createView(vst3::FIDString name) override;

    // IMidiMapping
    vst3::tresult VST3_CALL getMidiControllerAssignment(vst3::int32 busIndex, vst3::int16 channel,
                                                        vst3::CtrlNumber midiControllerNumber,
                                                        vst3::ParamID& id) override;

    // IUnitInfo: one unit, the root, whose one program list is the factory bank.
    vst3::int32 VST3_CALL getUnitCount() override;
    vst3::tresult VST3_CALL getUnitInfo(vst3::int32 unitIndex, vst3::UnitInfo& info) override;
    vst3::int32 VST3_CALL getProgramListCount() override;
    vst3::tresult VST3_CALL getProgramListInfo(vst3::int32 listIndex,
                                               vst3::ProgramListInfo& info) override;
    vst3::tresult VST3_CALL getProgramName(vst3::ProgramListID listId, vst3::int32 programIndex,
                                           vst3::String128 name) override;
    vst3::tresult VST3_CALL getProgramInfo(vst3::ProgramListID listId, vst3::int32 programIndex,
                                           vst3::CString attributeId,
                                           vst3::String128 attributeValue) override;
    vst3::tresult VST3_CALL hasProgramPitchNames(vst3::ProgramListID listId,
                                                 vst3::int32 programIndex) override;
    vst3::tresult VST3_CALL getProgramPitchName(vst3::ProgramListID listId,
                                                vst3::int32 programIndex, vst3::int16 midiPitch,
                                                vst3::String128 name) override;
    vst3::UnitID VST3_CALL getSelectedUnit() override;
    vst3::tresult VST3_CALL selectUnit(vst3::UnitID unitId) override;
    vst3::tresult VST3_CALL getUnitByBus(vst3::MediaType type, vst3::BusDirection dir,
                                         vst3::int32 busIndex, vst3::int32 channel,
                                         vst3::UnitID& unitId) override;
    vst3::tresult VST3_CALL setUnitProgramData(vst3::int32 listOrUnitId, vst3::int32 programIndex,
                                               vst3::IBStream* data) override;

    // What the panel asks, on the host's user-interface thread. A change of a parameter's
    // control: the parameter rule as the user's change, and the host told (performEdit inside
    // the gesture the control's hold makes: panel_gesture).
    void panel_edit(int index, float value);
    void panel_gesture(int index, bool begin);
    // The panel's learn button armed or disarmed a learn: the host asks for the controller
    // assignments again (armed, every controller must come as the message).
    void panel_learn_changed();
    // The menu chose a program of the factory bank: it sounds at once, and the host hears of it
    // as the program parameter's change and rereads the ten values.
    void panel_program(int program);
    // A patch or a bank loaded from the panel changed the values wholesale.
    void panel_values_changed();
    // MIDI messages played since the last call (the panel's lamp); the count restarts at 0.
    int32_t take_midi_events();
    // The panel's periodic call: a learn that ended is announced.
    void panel_idle() { announce_assignments(); }
    ostrel* instrument_of() { return instrument.get(); }

  private:
    ~plugin();
    // The controller's view of a parameter takes a value, and the panel shows it (any thread).
    void set_view(int index, double value);
    // Chooses a program on the audio thread and tells the host the ten values it set.
    void select_program(int program, int frame);
    // Applies one point of the host's parameter changes (audio thread).
    void apply_change(vst3::ParamID id, double value, int frame);
    // A note event as its MIDI message at `frame`; false for events the organ does not play.
    bool deliver_note(const vst3::Event& e, int frame);
    // Tells the host a value the instrument changed itself, at `frame` of the block in process.
    void report_change(vst3::ParamID id, double value, int frame);
    // On the user-interface thread: a learn that ended changed the controller assignments.
    void announce_assignments();
    // The parameter bound to a controller and channel (1..16) alone, or -1 (none, or several).
    int sole_parameter_of(int controller, int channel) const;

    std::atomic<uint32_t> refs{1};
    ostrel_ptr instrument;
    vst3::IComponentHandler* handler = nullptr;  // the host's, held with a reference
    // The controller's view of the ten values and of learn: what getParamNormalized answers. It
    // follows the host's setParamNormalized, the states and the values the instrument changed.
    std::atomic<double> view[OSTREL_NB_PARAMETERS + 1];
    // Set on the audio thread when a learn ended; the user-interface thread announces it.
    std::atomic<bool> assignments_changed{false};
    // During process: where report_change writes, and the frame the block has reached.
    vst3::IParameterChanges* reports = nullptr;
    int report_frame = 0;
    // Read cursors into the host's queues, one per queue, sized once (audio thread).
    std::vector<int32_t> cursors;
    // MIDI messages played (notes and the proxies' messages) since the panel's lamp looked.
    std::atomic<int32_t> midi_events{0};
    // The panel, or none; it goes before the instrument, whose registry it reads.
    std::unique_ptr<panel_port> panel;
};

}  // namespace organ_vst3
