// The stand-in BMessage: fields as byte vectors, looked up by name.
#include <Message.h>

#include <Rect.h>
#include <StorageDefs.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 command) : what(command) {}

// The field list and the nested messages are copied together, so slot numbers stored in message
// fields stay valid in the copy.
BMessage::BMessage(const BMessage& other) = default;

BMessage& BMessage::operator=(const BMessage& other) = default;

BMessage::~BMessage() = default;

BMessage::Field* BMessage::FindField(const char* name)
{
    // The const lookup does the work, so both overloads find fields the same way.
    return const_cast<Field*>(static_cast<const BMessage*>(this)->FindField(name));
}

const BMessage::Field* BMessage::FindField(const char* name) const
{
    // A linear search that returns the first match. Names are unique, because AddData appends
    // values to an existing field instead of making a new one.
    if (name == nullptr)
        return nullptr;
    for (const Field& field : fFields)
        if (field.name == name)
            return &field;
    return nullptr;
}

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes)
{
    // A zero-byte value is allowed, even with null data.
    if (name == nullptr || numBytes < 0 || (data == nullptr && numBytes > 0))
        return B_BAD_VALUE;
    Field* field = FindField(name);
    // An unknown name starts a new field. A known name must keep its type: AddInt32("a", 1)
    // followed by AddBool("a", true) gives B_BAD_TYPE.
    if (field == nullptr) {
        fFields.push_back(Field{name, type, {}});
        // Taken after push_back, because push_back may move every field.
        field = &fFields.back();
    } else if (field->type != type) {
        return B_BAD_TYPE;
    }
    const uint8* bytes = static_cast<const uint8*>(data);
    field->values.emplace_back(bytes, bytes + numBytes);
    return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* numBytes) const
{
    if (data == nullptr)
        return B_BAD_VALUE;
    *data = nullptr;
    // *data is cleared above, so on any failure the caller sees null. On success it points into
    // the field's own storage, which later changes to the message may move.
    const Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    // B_ANY_TYPE matches a field of any type.
    if (type != B_ANY_TYPE && field->type != type)
        return B_BAD_TYPE;
    if (index < 0 || size_t(index) >= field->values.size())
        return B_BAD_INDEX;
    const std::vector<uint8>& value = field->values[size_t(index)];
    *data = value.data();
    if (numBytes != nullptr)
        *numBytes = ssize_t(value.size());
    return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data, ssize_t* numBytes) const
{
    return FindData(name, type, 0, data, numBytes);
}

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data, ssize_t numBytes)
{
    // Unlike AddData, nothing is created: the name must exist, and the type must match exactly,
    // with no B_ANY_TYPE.
    if (numBytes < 0 || (data == nullptr && numBytes > 0))
        return B_BAD_VALUE;
    Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (field->type != type)
        return B_BAD_TYPE;
    if (index < 0 || size_t(index) >= field->values.size())
        return B_BAD_INDEX;
    const uint8* bytes = static_cast<const uint8*>(data);
    field->values[size_t(index)].assign(bytes, bytes + numBytes);
    return B_OK;
}

status_t BMessage::RemoveName(const char* name)
{
    Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    // The field's position is recovered from its address within fFields.
    fFields.erase(fFields.begin() + (field - fFields.data()));
    return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
    Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (index < 0 || size_t(index) >= field->values.size())
        return B_BAD_INDEX;
    field->values.erase(field->values.begin() + index);
    // Removing the last value removes the whole name, so no field is left with zero values.
    if (field->values.empty())
        return RemoveName(name);
    return B_OK;
}

status_t BMessage::MakeEmpty()
{
    // Only the fields are cleared; the copies kept for nested messages stay in fNested.
    fFields.clear();
    return B_OK;
}

bool BMessage::IsEmpty() const
{
    return fFields.empty();
}

status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
    const Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (type != nullptr)
        *type = field->type;
    if (count != nullptr)
        *count = int32(field->values.size());
    return B_OK;
}

// Counts names (fields), not values: a field with three values counts once.
int32 BMessage::CountNames(type_code type) const
{
    int32 count = 0;
    for (const Field& field : fFields)
        if (type == B_ANY_TYPE || field.type == type)
            count++;
    return count;
}

bool BMessage::HasData(const char* name, type_code type, int32 index) const
{
    const void* data;
    return FindData(name, type, index, &data, nullptr) == B_OK;
}

template <typename T>
status_t BMessage::FindFixed(const char* name, type_code type, int32 index, T* value) const
{
    if (value == nullptr)
        return B_BAD_VALUE;
    const void* data;
    ssize_t size;
    const status_t status = FindData(name, type, index, &data, &size);
    if (status != B_OK)
        return status;
    // The stored size must match T exactly. Two bytes added with AddData under B_INT32_TYPE give
    // B_BAD_DATA to FindInt32.
    if (size != ssize_t(sizeof(T)))
        return B_BAD_DATA;
    // memcpy copies the bytes without reading the byte storage as a T in place.
    std::memcpy(value, data, sizeof(T));
    return B_OK;
}

// Each use defines Add, Find at an index, and Find at index 0 for one fixed-size type.
#define KELO_MESSAGE_FIXED(Name, T, code)                                                                   \
    status_t BMessage::Add##Name(const char* name, T value) { return AddData(name, code, &value, sizeof value); } \
    status_t BMessage::Find##Name(const char* name, int32 index, T* value) const                          \
    {                                                                                                       \
        return FindFixed(name, code, index, value);                                                         \
    }                                                                                                       \
    status_t BMessage::Find##Name(const char* name, T* value) const { return FindFixed(name, code, 0, value); }

KELO_MESSAGE_FIXED(Bool, bool, B_BOOL_TYPE)
KELO_MESSAGE_FIXED(Int8, int8, B_INT8_TYPE)
KELO_MESSAGE_FIXED(Int16, int16, B_INT16_TYPE)
KELO_MESSAGE_FIXED(Int32, int32, B_INT32_TYPE)
KELO_MESSAGE_FIXED(Int64, int64, B_INT64_TYPE)
KELO_MESSAGE_FIXED(Float, float, B_FLOAT_TYPE)
KELO_MESSAGE_FIXED(Double, double, B_DOUBLE_TYPE)
KELO_MESSAGE_FIXED(Point, BPoint, B_POINT_TYPE)
KELO_MESSAGE_FIXED(Rect, BRect, B_RECT_TYPE)
#undef KELO_MESSAGE_FIXED

status_t BMessage::AddPointer(const char* name, const void* pointer)
{
    // The pointer's own value is stored, not what it points at.
    return AddData(name, B_POINTER_TYPE, &pointer, sizeof pointer);
}

status_t BMessage::FindPointer(const char* name, int32 index, void** pointer) const
{
    return FindFixed(name, B_POINTER_TYPE, index, pointer);
}

status_t BMessage::FindPointer(const char* name, void** pointer) const
{
    return FindPointer(name, 0, pointer);
}

status_t BMessage::AddString(const char* name, const char* string)
{
    if (string == nullptr)
        return B_BAD_VALUE;
    // The terminating zero is stored too, so "ab" takes 3 bytes. That is what FindString checks
    // for.
    return AddData(name, B_STRING_TYPE, string, ssize_t(std::strlen(string) + 1));
}

status_t BMessage::AddString(const char* name, const std::string& string)
{
    return AddString(name, string.c_str());
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const
{
    if (string == nullptr)
        return B_BAD_VALUE;
    *string = nullptr;
    const void* data;
    ssize_t size;
    const status_t status = FindData(name, B_STRING_TYPE, index, &data, &size);
    if (status != B_OK)
        return status;
    // Every string is stored with its terminating zero; anything else was
    // added as raw data under the string type and is not handed out.
    const char* text = static_cast<const char*>(data);
    if (size < 1 || text[size - 1] != '\0')
        return B_BAD_DATA;
    *string = text;
    return B_OK;
}

status_t BMessage::FindString(const char* name, const char** string) const
{
    return FindString(name, 0, string);
}

// On failure, *string is left unchanged.
status_t BMessage::FindString(const char* name, int32 index, std::string* string) const
{
    const char* text;
    const status_t status = FindString(name, index, &text);
    if (status == B_OK && string != nullptr)
        *string = text;
    return status;
}

status_t BMessage::FindString(const char* name, std::string* string) const
{
    return FindString(name, 0, string);
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // The field holds the index of a copy kept beside the fields, so that
    // copying the message copies its nested messages too.
    fNested.push_back(*message);
    // Slots count up from 0 in the order messages are added: the first nested message is slot 0.
    const int32 slot = int32(fNested.size() - 1);
    return AddData(name, B_MESSAGE_TYPE, &slot, sizeof slot);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const
{
    if (message == nullptr)
        return B_BAD_VALUE;
    int32 slot;
    const status_t status = FindFixed(name, B_MESSAGE_TYPE, index, &slot);
    if (status != B_OK)
        return status;
    // A slot outside fNested, as raw data added under the message type could give, is refused
    // rather than read.
    if (slot < 0 || size_t(slot) >= fNested.size())
        return B_BAD_DATA;
    *message = fNested[size_t(slot)];
    return B_OK;
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const
{
    return FindMessage(name, 0, message);
}

// A reference is flattened as the device and directory (64 bits each) and
// the name with its terminating zero.
status_t BMessage::AddRef(const char* name, const entry_ref* ref)
{
    if (ref == nullptr)
        return B_BAD_VALUE;
    const int64 ids[2] = {int64(ref->device), int64(ref->directory)};
    // A null name stores only the two ids: 16 bytes. A name "a" adds 2 bytes, for 18 in all.
    const size_t nameLength = ref->name != nullptr ? std::strlen(ref->name) + 1 : 0;
    std::vector<uint8> flat(sizeof ids + nameLength);
    std::memcpy(flat.data(), ids, sizeof ids);
    if (nameLength != 0)
        std::memcpy(flat.data() + sizeof ids, ref->name, nameLength);
    return AddData(name, B_REF_TYPE, flat.data(), ssize_t(flat.size()));
}

status_t BMessage::FindRef(const char* name, int32 index, entry_ref* ref) const
{
    if (ref == nullptr)
        return B_BAD_VALUE;
    const void* data;
    ssize_t size;
    const status_t status = FindData(name, B_REF_TYPE, index, &data, &size);
    if (status != B_OK)
        return status;
    int64 ids[2];
    const char* text = static_cast<const char*>(data) + sizeof ids;
    const ssize_t nameLength = size - ssize_t(sizeof ids);
    // Fewer than 16 bytes, or a name without its terminating zero, gives B_BAD_DATA before ref is
    // touched.
    if (nameLength < 0 || (nameLength > 0 && text[nameLength - 1] != '\0'))
        return B_BAD_DATA;
    std::memcpy(ids, data, sizeof ids);
    ref->device = dev_t(ids[0]);
    ref->directory = ino_t(ids[1]);
    return ref->set_name(nameLength > 0 ? text : nullptr);
}

status_t BMessage::FindRef(const char* name, entry_ref* ref) const
{
    return FindRef(name, 0, ref);
}

int32 BMessage::GetInt32(const char* name, int32 defaultValue) const
{
    int32 value;
    // The default is returned on any failure, a missing name or a type mismatch alike.
    return FindInt32(name, &value) == B_OK ? value : defaultValue;
}

bool BMessage::GetBool(const char* name, bool defaultValue) const
{
    bool value;
    return FindBool(name, &value) == B_OK ? value : defaultValue;
}

const char* BMessage::GetString(const char* name, const char* defaultValue) const
{
    const char* value;
    // The returned pointer points into the message's storage unless the default is used.
    return FindString(name, &value) == B_OK ? value : defaultValue;
}

void BMessage::PrintToStream() const
{
    const uint32 w = what;
    // Four-character codes are printed high byte first.
    std::printf("BMessage('%c%c%c%c') {\n", char(w >> 24), char(w >> 16), char(w >> 8), char(w));
    for (const Field& field : fFields)
        std::printf("        %s, type = '%c%c%c%c', count = %zu\n", field.name.c_str(), char(field.type >> 24),
                    char(field.type >> 16), char(field.type >> 8), char(field.type), field.values.size());
    std::printf("}\n");
}
