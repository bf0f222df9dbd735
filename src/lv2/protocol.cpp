/*
 * Turns requests and reports into LV2 atom objects and back: the object's type says which message
 * it is, and its properties carry the arguments. Everything compares against one set of mapped
 * numbers, so lv2_protocol_map has to fill it before a message is forged or read. The readers
 * check that the atom is an object, then its type, then find properties by key and test their type
 * and size before using a body. A request that lacks its argument is refused, while a report keeps
 * whichever parts are sound.
 */
#include "lv2/protocol.h"

#include <lv2/atom/util.h>

#include <cstring>

namespace {

constexpr const char* kPrefix = "urn:mallowgrove:organ#";

// A property's value by its key, or null: the walk keeps within the object, so a property
// that claims more than the object holds ends it (LV2's own walk trusts the sizes it reads).
const LV2_Atom* property(const LV2_Atom_Object* object, LV2_URID key) {
    // The properties start after the body's id and otype. The end counts from the body's start,
    // because an atom's size leaves out its own header.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(&object->body + 1);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(&object->body) + object->atom.size;
    while (at < end && static_cast<size_t>(end - at) >= sizeof(LV2_Atom_Property_Body)) {
        const LV2_Atom_Property_Body* p = reinterpret_cast<const LV2_Atom_Property_Body*>(at);
        // The loop condition guarantees a whole property header, so this subtraction cannot wrap.
        const size_t room = static_cast<size_t>(end - at) - sizeof(LV2_Atom_Property_Body);
        // Tested before the key, so a value that is returned lies wholly within the object.
        if (p->value.size > room) return nullptr;
        if (p->key == key) return &p->value;
        // Properties are padded to 8 bytes: a bool takes 16 + 4 = 20 bytes, so the next one starts
        // 24 further on.
        const size_t step = lv2_atom_pad_size(sizeof(LV2_Atom_Property_Body) + p->value.size);
        if (step > static_cast<size_t>(end - at)) return nullptr;
        at += step;
    }
    return nullptr;
}

// Both the forge and the reader ask this, so the two sides agree on which requests must carry a
// path.
bool takes_path(lv2_command command) {
    return command == lv2_command::patch_load || command == lv2_command::patch_save ||
           command == lv2_command::bank_load || command == lv2_command::bank_save;
}

// The object type of each request, and back.
struct command_type {
    lv2_command command;
    // The mapped numbers are known only at run time and per instance, so the table names the field
    // that holds the number.
    LV2_URID lv2_protocol_urids::*type;
};
// A command without a row here can be neither sent nor read: type_of gives 0 for it and command_of
// never returns it.
constexpr command_type kCommandTypes[] = {
    {lv2_command::hello, &lv2_protocol_urids::hello},
    {lv2_command::learn, &lv2_protocol_urids::learn},
    {lv2_command::panic, &lv2_protocol_urids::panic},
    {lv2_command::program, &lv2_protocol_urids::program},
    {lv2_command::patch_load, &lv2_protocol_urids::patch_load},
    {lv2_command::patch_save, &lv2_protocol_urids::patch_save},
    {lv2_command::bank_load, &lv2_protocol_urids::bank_load},
    {lv2_command::bank_save, &lv2_protocol_urids::bank_save},
};

LV2_URID type_of(const lv2_protocol_urids& u, lv2_command command) {
    for (const command_type& t : kCommandTypes)
        if (t.command == command) return u.*t.type;
    return 0;
}

// Type 0 is ruled out because unmapped fields hold 0, and would otherwise match the first row,
// hello.
lv2_command command_of(const lv2_protocol_urids& u, LV2_URID type) {
    for (const command_type& t : kCommandTypes)
        if (type != 0 && u.*t.type == type) return t.command;
    return lv2_command::none;
}

LV2_URID map_name(const LV2_URID_Map* map, const char* name) {
    // The prefix takes 22 characters and the ending zero one, which leaves 73 for the name;
    // nothing checks this, so keep names short.
    char uri[96];
    std::strcpy(uri, kPrefix);
    std::strcat(uri, name);
    return map->map(map->handle, uri);
}

// The atom as an object with room for its body, or nullptr.
const LV2_Atom_Object* object_of(const lv2_protocol_urids& u, const LV2_Atom* atom) {
    // The size test makes otype readable and keeps the property walk's start from lying past its
    // end.
    if (!atom || atom->type != u.atom_object || atom->size < sizeof(LV2_Atom_Object_Body))
        return nullptr;
    return reinterpret_cast<const LV2_Atom_Object*>(atom);
}

}  // namespace

void lv2_protocol_map(const LV2_URID_Map* map, lv2_protocol_urids* u) {
    u->atom_object = map->map(map->handle, LV2_ATOM__Object);
    u->atom_float = map->map(map->handle, LV2_ATOM__Float);
    u->atom_int = map->map(map->handle, LV2_ATOM__Int);
    u->atom_bool = map->map(map->handle, LV2_ATOM__Bool);
    u->atom_path = map->map(map->handle, LV2_ATOM__Path);
    u->atom_vector = map->map(map->handle, LV2_ATOM__Vector);
    u->atom_sequence = map->map(map->handle, LV2_ATOM__Sequence);
    u->atom_event_transfer = map->map(map->handle, LV2_ATOM__eventTransfer);
    // Sender and receiver meet through these strings, not through the field names, so changing one
    // breaks the exchange with a side that still maps the old string.
    u->hello = map_name(map, "hello");
    u->learn = map_name(map, "learn");
    u->panic = map_name(map, "panic");
    u->program = map_name(map, "program");
    u->patch_load = map_name(map, "patchLoad");
    u->patch_save = map_name(map, "patchSave");
    u->bank_load = map_name(map, "bankLoad");
    u->bank_save = map_name(map, "bankSave");
    u->report = map_name(map, "report");
    u->key_on = map_name(map, "on");
    u->key_number = map_name(map, "number");
    u->key_path = map_name(map, "path");
    u->key_values = map_name(map, "values");
    u->key_changed = map_name(map, "changed");
    u->key_learning = map_name(map, "learning");
    u->key_midi = map_name(map, "midiEvents");
}

bool lv2_forge_request(LV2_Atom_Forge* forge, const lv2_protocol_urids& u,
                       const lv2_request& request) {
    const LV2_URID type = type_of(u, request.command);
    // The command none has no type, so it is refused before anything is written.
    if (type == 0) return false;
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_object(forge, &frame, 0, type)) return false;
    bool ok = true;
    // Hello and panic match no branch and go out as objects without properties.
    if (request.command == lv2_command::learn)
        ok = lv2_atom_forge_key(forge, u.key_on) && lv2_atom_forge_bool(forge, request.on);
    else if (request.command == lv2_command::program)
        ok = lv2_atom_forge_key(forge, u.key_number) && lv2_atom_forge_int(forge, request.number);
    else if (takes_path(request.command))
        ok = request.path && lv2_atom_forge_key(forge, u.key_path) &&
             lv2_atom_forge_path(forge, request.path, request.path_size);
    // The pop is needed after a failure too: the forge keeps a pointer to the frame, which lives
    // on this function's stack. A false result can leave part of an object in the buffer, so the
    // caller must not send it.
    lv2_atom_forge_pop(forge, &frame);
    return ok;
}

// An atom that is not a known request leaves `request` untouched, but one with a bad argument has
// already reset it and set its command. Only the return value tells whether it can be used.
bool lv2_read_request(const lv2_protocol_urids& u, const LV2_Atom* atom, lv2_request* request) {
    const LV2_Atom_Object* object = object_of(u, atom);
    if (!object) return false;
    const lv2_command command = command_of(u, object->body.otype);
    if (command == lv2_command::none) return false;
    *request = lv2_request{};
    request->command = command;
    if (command == lv2_command::learn) {
        const LV2_Atom* on = property(object, u.key_on);
        // An atom bool is stored as an int32, hence the size asked for.
        if (!on || on->type != u.atom_bool || on->size < sizeof(int32_t)) return false;
        request->on = reinterpret_cast<const LV2_Atom_Bool*>(on)->body != 0;
    } else if (command == lv2_command::program) {
        const LV2_Atom* number = property(object, u.key_number);
        if (!number || number->type != u.atom_int || number->size < sizeof(int32_t)) return false;
        request->number = reinterpret_cast<const LV2_Atom_Int*>(number)->body;
    } else if (takes_path(command)) {
        const LV2_Atom* path = property(object, u.key_path);
        // Two bytes are the least, one character and its zero, so an empty path is refused.
        if (!path || path->type != u.atom_path || path->size < 2) return false;
        // The last byte is tested before strlen runs, which keeps strlen from reading past the
        // atom.
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(path));
        // The terminating zero is part of the atom; a path without one, or with one inside, is
        // refused.
        if (text[path->size - 1] != 0 || std::strlen(text) != path->size - 1) return false;
        request->path = text;
        // Takes the zero off again: "/a.fx" travels as 6 bytes and gives 5.
        request->path_size = path->size - 1;
    }
    return true;
}

bool lv2_forge_report(LV2_Atom_Forge* forge, const lv2_protocol_urids& u,
                      const lv2_report& report) {
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_object(forge, &frame, 0, u.report)) return false;
    bool ok = true;
    // All values travel even if one changed, so that bit n always belongs to values[n]: changed =
    // 5 marks parameters 0 and 2.
    if (report.changed != 0)
        ok = lv2_atom_forge_key(forge, u.key_changed) &&
             lv2_atom_forge_int(forge, static_cast<int32_t>(report.changed)) &&
             lv2_atom_forge_key(forge, u.key_values) &&
             lv2_atom_forge_vector(forge, sizeof(float), u.atom_float, OSTREL_NB_PARAMETERS,
                                   report.values);
    // Once a write has failed, `ok` holds back the parts that follow.
    if (ok && report.has_learning)
        ok = lv2_atom_forge_key(forge, u.key_learning) &&
             lv2_atom_forge_bool(forge, report.learning);
    if (ok && report.has_program)
        ok = lv2_atom_forge_key(forge, u.key_number) && lv2_atom_forge_int(forge, report.program);
    if (ok && report.midi_events > 0)
        ok = lv2_atom_forge_key(forge, u.key_midi) && lv2_atom_forge_int(forge, report.midi_events);
    lv2_atom_forge_pop(forge, &frame);
    return ok;
}

// True means only that the atom is a report: a part that is missing or malformed keeps its
// default, and the others still count.
bool lv2_read_report(const lv2_protocol_urids& u, const LV2_Atom* atom, lv2_report* report) {
    const LV2_Atom_Object* object = object_of(u, atom);
    if (!object || object->body.otype != u.report) return false;
    *report = lv2_report{};
    const LV2_Atom* changed = property(object, u.key_changed);
    const LV2_Atom* values = property(object, u.key_values);
    const LV2_Atom* learning = property(object, u.key_learning);
    const LV2_Atom* midi = property(object, u.key_midi);
    const LV2_Atom* program = property(object, u.key_number);
    // The values count only as a whole: one float per parameter, no more and no fewer.
    if (changed && changed->type == u.atom_int && changed->size >= sizeof(int32_t) && values &&
        values->type == u.atom_vector) {
        const LV2_Atom_Vector* vector = reinterpret_cast<const LV2_Atom_Vector*>(values);
        // A vector's size includes its child size and type, 8 bytes, before the floats: ten
        // parameters would make 8 + 40 = 48.
        const uint32_t bytes = sizeof(LV2_Atom_Vector_Body) + sizeof(float) * OSTREL_NB_PARAMETERS;
        if (vector->atom.size == bytes && vector->body.child_type == u.atom_float &&
            vector->body.child_size == sizeof(float)) {
            // One step past the vector struct skips both headers and lands on the first float.
            std::memcpy(report->values, vector + 1, sizeof report->values);
            // Set only once the values are copied, so a marked parameter has a value behind it.
            // The mask drops bits beyond the last parameter.
            report->changed =
                static_cast<uint32_t>(reinterpret_cast<const LV2_Atom_Int*>(changed)->body) &
                LV2_ALL_PARAMETERS;
        }
    }
    if (learning && learning->type == u.atom_bool && learning->size >= sizeof(int32_t)) {
        report->has_learning = true;
        report->learning = reinterpret_cast<const LV2_Atom_Bool*>(learning)->body != 0;
    }
    // The program request uses this key as well; the object's type keeps the two apart.
    if (program && program->type == u.atom_int && program->size >= sizeof(int32_t)) {
        report->has_program = true;
        report->program = reinterpret_cast<const LV2_Atom_Int*>(program)->body;
    }
    if (midi && midi->type == u.atom_int && midi->size >= sizeof(int32_t))
        report->midi_events = reinterpret_cast<const LV2_Atom_Int*>(midi)->body;
    return true;
}
