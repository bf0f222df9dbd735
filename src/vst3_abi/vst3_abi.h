/*
 * Fixes the contract between host and instrument as plain types, constants and pure virtual
 * classes; the only code that runs is the handling of identifiers. A host starts at the factory,
 * asks it for an instance by class and interface identifier, and reaches further interfaces
 * through queryInterface, where uid_equal decides the match. From there the component describes
 * buses and state, the processor is handed one ProcessData per block, and the controller describes
 * parameters and makes the view. Methods answer mostly with result codes and hand data back
 * through references and pointers. Identifier layout and result codes are chosen at compile time
 * per platform, and assertions at the end stop the build if a record's layout drifts.
 */
#pragma once
// Our own VST 3 binary interface: the identifiers, result codes, records and vtable layouts
// that a host and this instrument exchange, written from the interface's documentation and
// nothing more. Only what the organ and our test host use is here.
//
// Interfaces are C++ classes of pure virtual functions in the documented method order, with no
// destructor and no data: the compiler then lays out their tables exactly as the interface's
// (one pointer per method, base interface first). Never reorder a method, and never add one
// that the interface does not have.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows the called method pops its own arguments under __stdcall, so a method declared
// without this macro would leave the stack wrong on return. It expands to nothing elsewhere, which
// means a forgotten VST3_CALL goes unnoticed in those builds.
#define VST3_CALL __stdcall
#else
#define VST3_CALL
#endif

namespace vst3 {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using tresult = int32_t;
using TBool = uint8_t;
using TChar = char16_t;  // UTF-16 on every platform, never wchar_t
using String128 = TChar[128];
using TUID = int8[16];
using FIDString = const char*;
using ParamID = uint32_t;
using ParamValue = double;
using SampleRate = double;
using TSamples = int64_t;
using TQuarterNotes = double;
using SpeakerArrangement = uint64_t;
using MediaType = int32_t;
using BusDirection = int32_t;
using BusType = int32_t;
using IoMode = int32_t;
using UnitID = int32_t;
using CtrlNumber = int16_t;
using Sample32 = float;
using Sample64 = double;

// ---------------------------------------------------------------------------------------------
// Interface and class identifiers. Each is written once as the four 32-bit words the
// documentation gives; its 16 bytes are laid out two ways. Windows keeps COM's order: the first
// word little-endian, then the two halves of the second word each little-endian, then the last
// eight bytes as written. Everywhere else all sixteen bytes are big-endian.
struct uid_words {
    uint32_t w[4];
};
enum class uid_layout { com, big_endian };
struct uid_bytes {
    uint8_t b[16];
};

// Starts from the big-endian form and, for COM, rewrites the first eight bytes; the last eight are
// the same in both layouts. For kIPluginFactoryIid the words 7A4D811C 52114A1F begin as 7A 4D 81
// 1C 52 11 4A 1F, and become 1C 81 4D 7A 11 52 1F 4A under COM. The layout is a parameter, so
// either form can be produced on any platform.
constexpr uid_bytes uid_in_layout(const uid_words& id, uid_layout layout) {
    uid_bytes out{};
    for (int word = 0; word < 4; ++word)
        for (int k = 0; k < 4; ++k)
            out.b[word * 4 + k] = static_cast<uint8_t>(id.w[word] >> (24 - 8 * k));
    if (layout == uid_layout::com) {
        // The words are read from id, not from out, because out already holds the big-endian bytes
        // that the next lines overwrite.
        const uint32_t w0 = id.w[0];
        const uint32_t w1 = id.w[1];
        for (int k = 0; k < 4; ++k) out.b[k] = static_cast<uint8_t>(w0 >> (8 * k));
        // The second word is two separate 16-bit halves here, so it is not reversed as a whole:
        // 52114A1F gives 11 52 and then 1F 4A, where a full reversal would give 1F 4A 11 52.
        out.b[4] = static_cast<uint8_t>(w1 >> 16);
        out.b[5] = static_cast<uint8_t>(w1 >> 24);
        out.b[6] = static_cast<uint8_t>(w1);
        out.b[7] = static_cast<uint8_t>(w1 >> 8);
    }
    return out;
}

#if defined(_WIN32)
constexpr uid_layout kPlatformUidLayout = uid_layout::com;
#else
constexpr uid_layout kPlatformUidLayout = uid_layout::big_endian;
#endif

// The identifier as this platform's hosts pass it.
constexpr uid_bytes uid_of(const uid_words& id) {
    return uid_in_layout(id, kPlatformUidLayout);
}

// Takes a void pointer because identifiers arrive both as TUID and, in createInstance, as
// FIDString. Exactly 16 bytes are read from a non-null pointer, with no terminator expected; null
// matches nothing. The bytes must be in this platform's layout.
inline bool uid_equal(const void* given, const uid_words& id) {
    if (!given) return false;
    const uid_bytes want = uid_of(id);
    const uint8_t* g = static_cast<const uint8_t*>(given);
    for (int i = 0; i < 16; ++i)
        if (g[i] != want.b[i]) return false;
    return true;
}

// The array parameter is really a pointer, so the compiler does not check its size: the caller
// must supply 16 writable bytes. Bytes above 0x7F turn negative as int8 but keep their bit
// pattern, and uid_equal compares them as unsigned.
inline void uid_copy(TUID out, const uid_words& id) {
    const uid_bytes b = uid_of(id);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<int8>(b.b[i]);
}

// ---------------------------------------------------------------------------------------------
// Result codes. Windows uses COM's HRESULTs; other platforms small integers.
struct result_codes {
    // The two tables below are filled by position, so a change to this order must be made in both
    // of them as well.
    tresult no_interface, ok, false_result, invalid_argument, not_implemented, internal_error,
        not_initialized, out_of_memory;
};
// The failure codes exceed the largest positive int32, hence the casts; as tresult they are
// negative.
constexpr result_codes kComResults = {static_cast<tresult>(0x80004002u),
                                      0,
                                      1,
                                      static_cast<tresult>(0x80070057u),
                                      static_cast<tresult>(0x80004001u),
                                      static_cast<tresult>(0x80004005u),
                                      static_cast<tresult>(0x8000FFFFu),
                                      static_cast<tresult>(0x8007000Eu)};
// Apart from no_interface, failures are positive here, while COM's are negative. A test such as r
// < 0 would therefore miss kInvalidArgument, which is 2 on these platforms; compare with the named
// constants instead.
constexpr result_codes kOtherResults = {-1, 0, 1, 2, 3, 4, 5, 6};
#if defined(_WIN32)
constexpr result_codes kResults = kComResults;
#else
constexpr result_codes kResults = kOtherResults;
#endif
constexpr tresult kNoInterface = kResults.no_interface;
constexpr tresult kResultOk = kResults.ok;
// True has the same value as ok, which is 0, and false is 1. Yes-or-no methods such as
// canProcessSampleSize, isPlatformTypeSupported and canResize must be compared with kResultTrue: a
// plain if (result) would take the branch on "no".
constexpr tresult kResultTrue = kResults.ok;
constexpr tresult kResultFalse = kResults.false_result;
constexpr tresult kInvalidArgument = kResults.invalid_argument;
constexpr tresult kNotImplemented = kResults.not_implemented;
constexpr tresult kInternalError = kResults.internal_error;
constexpr tresult kNotInitialized = kResults.not_initialized;
constexpr tresult kOutOfMemory = kResults.out_of_memory;

// ---------------------------------------------------------------------------------------------
// The base of every interface.
class FUnknown {
  public:
    // A successful query hands the caller a reference of its own, to be given back with release.
    // The factory's createInstance depends on this: it queries the new plug-in first and then
    // releases the creation's reference, leaving the host's as the one that keeps the object
    // alive.
    virtual tresult VST3_CALL queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 VST3_CALL addRef() = 0;
    virtual uint32 VST3_CALL release() = 0;
};
// This is the identifier of COM's IUnknown. Its first eight bytes are all zero, so both layouts
// give the same 16 bytes, and a match on this identifier alone does not show that the layout is
// right.
constexpr uid_words kFUnknownIid = {{0x00000000, 0x00000000, 0xC0000000, 0x00000046}};

// A byte stream the host owns (project state). Reads may return fewer bytes than asked.
class IBStream : public FUnknown {
  public:
    enum { kIBSeekSet = 0, kIBSeekCur, kIBSeekEnd };
    // The count comes back through numBytesRead, so a reader that needs a whole record has to add
    // up the counts and ask again for the rest, stopping when a call fails or brings nothing.
    virtual tresult VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult VST3_CALL seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult VST3_CALL tell(int64* pos) = 0;
};
constexpr uid_words kIBStreamIid = {{0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B}};

// IComponent and IEditController both derive from this, and not virtually, since virtual
// inheritance would change the tables. A class that implements both has two IPluginBase parts: one
// override of initialize serves both, but a cast to IPluginBase or FUnknown must go through a
// chosen branch, and it should be the same branch each time because COM callers compare FUnknown
// pointers for identity.
class IPluginBase : public FUnknown {
  public:
    virtual tresult VST3_CALL initialize(FUnknown* context) = 0;
    virtual tresult VST3_CALL terminate() = 0;
};
constexpr uid_words kIPluginBaseIid = {{0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625}};

// ---------------------------------------------------------------------------------------------
// The factory.
struct PFactoryInfo {
    enum { kNoFlags = 0, kClassesDiscardable = 1 << 0, kUnicode = 1 << 4 };
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

// The text fields are fixed arrays inside the record, so text must be cut to fit with its
// terminator: category holds at most 31 characters and name 63.
struct PClassInfo {
    enum { kManyInstances = 0x7FFFFFFF };
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};

// Repeats the fields of PClassInfo in the same order and then goes on from offset 116. The two are
// separate types with no shared base, so a change to what the factory reports must be made in both
// getClassInfo and getClassInfo2.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

class IPluginFactory : public FUnknown {
  public:
    virtual tresult VST3_CALL getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 VST3_CALL countClasses() = 0;
    virtual tresult VST3_CALL getClassInfo(int32 index, PClassInfo* info) = 0;
    // Here cid and iid are raw 16-byte identifiers despite their char pointer type. They may
    // contain zero bytes and have no terminator, so string functions must not be used on them.
    virtual tresult VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};
constexpr uid_words kIPluginFactoryIid = {{0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F}};

// The added method comes after those of IPluginFactory in the table, so one object pointer serves
// callers of either interface. This is why the factory can answer its three identifiers with the
// same pointer.
class IPluginFactory2 : public IPluginFactory {
  public:
    virtual tresult VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) = 0;
};
constexpr uid_words kIPluginFactory2Iid = {{0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB}};

// The category of an audio processor component's class.
constexpr const char* kVstAudioEffectClass = "Audio Module Class";

// ---------------------------------------------------------------------------------------------
// The component.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
// The enumerators have int32 as their underlying type and the methods take int32 aliases, so they
// convert without a cast. The compiler will not notice a media type and a direction passed in the
// wrong order, as in getBusCount(kOutput, kAudio).
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };

struct BusInfo {
    enum { kDefaultActive = 1 << 0 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// The host sets up processing while the component is inactive, then calls setActive(true), and
// switches back to inactive before it changes the setup. Memory that depends on the sample rate or
// block size therefore belongs in those steps and not in process.
class IComponent : public IPluginBase {
  public:
    virtual tresult VST3_CALL getControllerClassId(TUID classId) = 0;
    virtual tresult VST3_CALL setIoMode(IoMode mode) = 0;
    virtual int32 VST3_CALL getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index,
                                         BusInfo& bus) = 0;
    virtual tresult VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index,
                                          TBool state) = 0;
    virtual tresult VST3_CALL setActive(TBool state) = 0;
    virtual tresult VST3_CALL setState(IBStream* state) = 0;
    virtual tresult VST3_CALL getState(IBStream* state) = 0;
};
constexpr uid_words kIComponentIid = {{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802}};

// ---------------------------------------------------------------------------------------------
// Processing.
constexpr SpeakerArrangement kSpeakerL = 1 << 0;
constexpr SpeakerArrangement kSpeakerR = 1 << 1;
// Each speaker is one bit, so an arrangement's channel count is its number of set bits: stereo is
// 1 | 2 = 3, which has two bits and so two channels.
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    // An upper limit, not the size of each block: ProcessData::numSamples gives the actual length
    // and may be smaller.
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, bit 0 for the first; a set bit says that channel is silent throughout
    // the block. For a stereo bus with both channels silent the value is 3.
    uint64 silenceFlags;
    // Both members share one pointer, and nothing in this record says which is valid.
    // symbolicSampleSize decides: kSample32 means channelBuffers32, kSample64 means
    // channelBuffers64.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// A parameter's changes within one block, points in frame order.
class IParamValueQueue : public FUnknown {
  public:
    virtual ParamID VST3_CALL getParameterId() = 0;
    virtual int32 VST3_CALL getPointCount() = 0;
    // The offset counts frames from the start of the current block, and the value is normalized to
    // 0..1, not in the parameter's plain units.
    virtual tresult VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};
constexpr uid_words kIParamValueQueueIid = {{0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA}};

class IParameterChanges : public FUnknown {
  public:
    virtual int32 VST3_CALL getParameterCount() = 0;
    virtual IParamValueQueue* VST3_CALL getParameterData(int32 index) = 0;
    // The index is an output: it receives the position of the queue for this parameter. The queue
    // belongs to the change list, so the caller does not release it.
    virtual IParamValueQueue* VST3_CALL addParameterData(const ParamID& id, int32& index) = 0;
};
constexpr uid_words kIParameterChangesIid = {{0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D}};

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;  // 0..1
    int32 length;
    int32 noteId;
};
// Not a copy of NoteOnEvent's order: velocity comes straight after pitch here and tuning is last,
// while a note-on has tuning first. Reading a note-off through noteOn would take its velocity for
// a tuning.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};
struct DataEvent {
    uint32 size;
    uint32 type;
    const uint8* bytes;
};
struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};
struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};
struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

// The type field says which union member holds the data and has to be checked before any member is
// read. sampleOffset places the event within the block, counted in frames from its start.
struct Event {
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
    };
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    // The organ reads notes only; the other members give the union its documented size and
    // alignment (the largest, the text events, a pointer after three words).
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
    };
};

class IEventList : public FUnknown {
  public:
    virtual int32 VST3_CALL getEventCount() = 0;
    virtual tresult VST3_CALL getEvent(int32 index, Event& e) = 0;
    virtual tresult VST3_CALL addEvent(Event& e) = 0;
};
constexpr uid_words kIEventListIid = {{0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44}};

// A host may call with numSamples at 0 and no audio buses just to deliver parameter changes, so
// buffers should not be touched before the counts are checked. The change and event lists are
// optional and may be null.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    void* processContext;  // transport; the organ does not read it
};

// setupProcessing comes before activation, and process is called between setProcessing(true) and
// setProcessing(false). process normally runs on the audio thread, so an implementation should not
// block or allocate there.
class IAudioProcessor : public FUnknown {
  public:
    virtual tresult VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult VST3_CALL getBusArrangement(BusDirection dir, int32 index,
                                                SpeakerArrangement& arr) = 0;
    virtual tresult VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 VST3_CALL getLatencySamples() = 0;
    virtual tresult VST3_CALL setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult VST3_CALL setProcessing(TBool state) = 0;
    virtual tresult VST3_CALL process(ProcessData& data) = 0;
    virtual uint32 VST3_CALL getTailSamples() = 0;
};
constexpr uid_words kIAudioProcessorIid = {{0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D}};

// ---------------------------------------------------------------------------------------------
// The plug-in's view (its window in the host's) and the host's frame around it.
struct ViewRect {
    int32 left, top, right, bottom;
};

// The window-system handles a host's parent can be: an X11 window id (Linux), an HWND.
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
constexpr const char* kPlatformTypeHWND = "HWND";

// Declared ahead because the two interfaces name each other: setFrame takes an IPlugFrame, and
// resizeView takes an IPlugView.
class IPlugFrame;

class IPlugView : public FUnknown {
  public:
    // Unlike the identifiers given to createInstance, this FIDString is ordinary terminated text.
    // It must be compared by content, since the host's string has a different address from the
    // constants above.
    virtual tresult VST3_CALL isPlatformTypeSupported(FIDString type) = 0;
    // The meaning of parent depends on type: a window handle for HWND, or an X11 window id carried
    // in the pointer's value, which must not be dereferenced. The window is the host's, so removed
    // has to detach from it without destroying it.
    virtual tresult VST3_CALL attached(void* parent, FIDString type) = 0;
    virtual tresult VST3_CALL removed() = 0;
    virtual tresult VST3_CALL onWheel(float distance) = 0;
    virtual tresult VST3_CALL onKeyDown(TChar key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_CALL onKeyUp(TChar key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_CALL getSize(ViewRect* size) = 0;
    virtual tresult VST3_CALL onSize(ViewRect* newSize) = 0;
    virtual tresult VST3_CALL onFocus(TBool state) = 0;
    virtual tresult VST3_CALL setFrame(IPlugFrame* frame) = 0;
    virtual tresult VST3_CALL canResize() = 0;
    virtual tresult VST3_CALL checkSizeConstraint(ViewRect* rect) = 0;
};
constexpr uid_words kIPlugViewIid = {{0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29}};

class IPlugFrame : public FUnknown {
  public:
    // A request from the view to the host. If the host agrees it resizes its window and calls the
    // view's onSize, so the view should lay itself out there and must expect that call while
    // resizeView is still running.
    virtual tresult VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;
};
constexpr uid_words kIPlugFrameIid = {{0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3}};

// Linux has no system-wide event loop: the host's frame offers its own, on which a view
// watches file descriptors and runs timers, always on the host's user-interface thread.
namespace linux_ui {
using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown {
  public:
    // The descriptor is passed along, so one handler can watch several and tell them apart.
    virtual void VST3_CALL onFDIsSet(FileDescriptor fd) = 0;
};
constexpr uid_words kIEventHandlerIid = {{0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983}};

class ITimerHandler : public FUnknown {
  public:
    virtual void VST3_CALL onTimer() = 0;
};
constexpr uid_words kITimerHandlerIid = {{0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9}};

// A view gets this by querying the frame it was given through setFrame. Handlers are unregistered
// by their pointer alone, without the descriptor or interval, and this must happen before the
// handler is destroyed, or the host would call into a dead object.
class IRunLoop : public FUnknown {
  public:
    virtual tresult VST3_CALL registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult VST3_CALL unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult VST3_CALL unregisterTimer(ITimerHandler* handler) = 0;
};
constexpr uid_words kIRunLoopIid = {{0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389}};
}  // namespace linux_ui

// ---------------------------------------------------------------------------------------------
// The edit controller.
struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,  // chooses a program of its unit's program list
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Counts the steps between values, not the values: 0 means continuous, 1 a switch, and n gives
    // n + 1 values. With 3 the four values lie at 0, 1/3, 2/3 and 1 on the normalized scale.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};
constexpr UnitID kRootUnitId = 0;

// Bits to be combined in one restartComponent call: kParamValuesChanged | kLatencyChanged is 4 | 8
// = 12.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
};

// One user gesture is beginEdit, any number of performEdit calls and then endEdit, all with the
// same id. The host uses the bracket to record automation, so a begin without its end leaves the
// parameter held.
class IComponentHandler : public FUnknown {
  public:
    virtual tresult VST3_CALL beginEdit(ParamID id) = 0;
    virtual tresult VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult VST3_CALL endEdit(ParamID id) = 0;
    virtual tresult VST3_CALL restartComponent(int32 flags) = 0;
};
constexpr uid_words kIComponentHandlerIid = {{0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6}};

class IEditController : public IPluginBase {
  public:
    virtual tresult VST3_CALL setComponentState(IBStream* state) = 0;
    // Has the same signature as IComponent::setState, as getState has. In a class that derives
    // from both interfaces a single override answers both, so it cannot tell which of the two the
    // host called; setComponentState remains separate.
    virtual tresult VST3_CALL setState(IBStream* state) = 0;
    virtual tresult VST3_CALL getState(IBStream* state) = 0;
    virtual int32 VST3_CALL getParameterCount() = 0;
    virtual tresult VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                    String128 string) = 0;
    virtual tresult VST3_CALL getParamValueByString(ParamID id, TChar* string,
                                                    ParamValue& valueNormalized) = 0;
    // This and plainParamToNormalized must undo each other, otherwise a value would shift each
    // time it is converted there and back.
    virtual ParamValue VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue VST3_CALL getParamNormalized(ParamID id) = 0;
    virtual tresult VST3_CALL setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult VST3_CALL setComponentHandler(IComponentHandler* handler) = 0;
    // The caller receives the view with one reference and releases it when done. Null means there
    // is no view for that name, and the name is text to be compared by content with
    // kViewTypeEditor.
    virtual IPlugView* VST3_CALL createView(FIDString name) = 0;
};
constexpr uid_words kIEditControllerIid = {{0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E}};
// The view a host asks createView for: the plug-in's own editor.
constexpr const char* kViewTypeEditor = "editor";

// Controller numbers past MIDI's 0..127 that a host maps too.
enum ControllerNumbers : int16 {
    kAfterTouch = 128,
    kPitchBend = 129,
    // The highest controller number, so a table indexed by controller needs 131 entries, 0 to 130,
    // and not 128.
    kCtrlProgramChange = 130,
};

// Event has no type for controllers, so they reach the plug-in as changes of the parameters named
// here. The host may keep the answers; when the mapping changes, kMidiCCAssignmentChanged asks it
// to query again.
class IMidiMapping : public FUnknown {
  public:
    virtual tresult VST3_CALL getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                          CtrlNumber midiControllerNumber,
                                                          ParamID& id) = 0;
};
constexpr uid_words kIMidiMappingIid = {{0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5}};

// Units and their program lists: how a plug-in names its programs to a host, which then offers
// them in its preset menu and chooses one through the unit's program-change parameter.
using ProgramListID = int32;
// Minus one rather than zero, because 0 is the valid id of the root unit, kRootUnitId.
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;
using CString = const char*;
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};
struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};
// Units are tied together by ids: ParameterInfo::unitId names a unit, and the unit's programListId
// names its list. The program-change parameter has to agree with programCount: a list of 8
// programs needs a stepCount of 7, and program indexes run from 0 to 7.
class IUnitInfo : public FUnknown {
  public:
    virtual int32 VST3_CALL getUnitCount() = 0;
    virtual tresult VST3_CALL getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 VST3_CALL getProgramListCount() = 0;
    virtual tresult VST3_CALL getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult VST3_CALL getProgramName(ProgramListID listId, int32 programIndex,
                                             String128 name) = 0;
    virtual tresult VST3_CALL getProgramInfo(ProgramListID listId, int32 programIndex,
                                             CString attributeId, String128 attributeValue) = 0;
    virtual tresult VST3_CALL hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult VST3_CALL getProgramPitchName(ProgramListID listId, int32 programIndex,
                                                  int16 midiPitch, String128 name) = 0;
    virtual UnitID VST3_CALL getSelectedUnit() = 0;
    virtual tresult VST3_CALL selectUnit(UnitID unitId) = 0;
    virtual tresult VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32 busIndex,
                                           int32 channel, UnitID& unitId) = 0;
    virtual tresult VST3_CALL setUnitProgramData(int32 listOrUnitId, int32 programIndex,
                                                 IBStream* data) = 0;
};
constexpr uid_words kIUnitInfoIid = {{0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1}};

// ---------------------------------------------------------------------------------------------
// Layouts, as the interface lays them out on this platform: natural alignment.
static_assert(sizeof(TUID) == 16, "identifiers are 16 bytes");
static_assert(sizeof(TChar) == 2, "String128 holds 16-bit characters");
static_assert(sizeof(String128) == 256, "String128 is 128 characters of 16 bits");
static_assert(sizeof(UnitInfo) == 268, "UnitInfo: two ids, a name, a list id");
static_assert(sizeof(ProgramListInfo) == 264, "ProgramListInfo: an id, a name, a count");
static_assert(sizeof(PFactoryInfo) == 452, "PFactoryInfo");
static_assert(sizeof(PClassInfo) == 116, "PClassInfo");
static_assert(sizeof(PClassInfo2) == 440, "PClassInfo2");
static_assert(offsetof(PClassInfo2, subCategories) == 120, "PClassInfo2::subCategories");
// Three 32-bit fields put name at 12, its 256 bytes end at 268, and two more fields make 276.
static_assert(offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268 &&
                  sizeof(BusInfo) == 276,
              "BusInfo");
// The id and three strings take 4 + 3 * 256 = 772 bytes, and stepCount brings that to 776, a
// multiple of 8, so the double follows without padding.
static_assert(offsetof(ParameterInfo, stepCount) == 772 &&
                  offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
                  offsetof(ParameterInfo, flags) == 788 && sizeof(ParameterInfo) == 792,
              "ParameterInfo");
static_assert(sizeof(ViewRect) == 16, "ViewRect: four 32-bit edges");
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16, "note events");
static_assert(offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
                  offsetof(Event, type) == 18,
              "Event header");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// These records hold pointers or depend on 8-byte alignment, so the figures are for 64-bit builds.
// Here three int32 fields end at 12 and the double moves to 16.
static_assert(offsetof(ProcessSetup, sampleRate) == 16 && sizeof(ProcessSetup) == 24,
              "ProcessSetup");
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 &&
                  offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
                  sizeof(AudioBusBuffers) == 24,
              "AudioBusBuffers");
// The header ends at 20 and the union starts at 24 for its 8-byte alignment. Its largest member is
// three words, 4 bytes of padding and a pointer, 24 bytes, which makes 48 in all.
static_assert(offsetof(Event, noteOn) == 24 && sizeof(Event) == 48, "Event");
// Five int32 fields end at 20 and are padded to 24; seven pointers of 8 bytes then bring the size
// to 80.
static_assert(offsetof(ProcessData, inputs) == 24 &&
                  offsetof(ProcessData, inputParameterChanges) == 40 &&
                  offsetof(ProcessData, inputEvents) == 56 && sizeof(ProcessData) == 80,
              "ProcessData");
#endif

}  // namespace vst3
