/*
 * Builds the parameter tree: a web makes top-level groups, groups make sub-groups and parameters,
 * and each owner holds what it made through unique pointers. Every parameter made is also appended
 * to the web's flat, non-owning list, which the web counts and indexes. Values live in each
 * parameter's fixed 64-byte buffer.
 */
#include "ParameterWeb.h"

#include <cstring>

const char* const B_GENERIC = "";
const char* const B_ENABLE = "ENABLE";

// Null strings become empty ones so the accessors never return null; a value size of 0 marks that
// no value has been set yet.
BParameter::BParameter(media_parameter_type type, int32 id, media_type mediaType, const char* name,
                       const char* kind, const char* unit, BParameterGroup* group)
    : fType(type), fID(id), fMediaType(mediaType), fName(name ? name : ""), fKind(kind ? kind : ""),
      fUnit(unit ? unit : ""), fGroup(group), fValue(), fValueSize(0), fValueTime(0)
{
}

BParameter::~BParameter() = default;

BParameterWeb* BParameter::Web() const
{
    return fGroup ? fGroup->Web() : nullptr;
}

status_t BParameter::SetValue(const void* value, size_t size, bigtime_t when)
{
    // A 65-byte value fails here and keeps the earlier value; refusing size 0 keeps a size of 0
    // meaning unset.
    if (value == nullptr || size == 0 || size > sizeof fValue)
        return B_BAD_VALUE;
    std::memcpy(fValue, value, size);
    fValueSize = size;
    fValueTime = when;
    return B_OK;
}

status_t BParameter::GetValue(void* buffer, size_t* ioSize, bigtime_t* when) const
{
    if (buffer == nullptr || ioSize == nullptr)
        return B_BAD_VALUE;
    if (fValueSize == 0)
        return B_ERROR;
    // The caller's buffer must hold the whole value: with 8 bytes stored, *ioSize 4 fails and
    // leaves *ioSize alone, while *ioSize 16 copies 8 bytes and sets it to 8.
    if (*ioSize < fValueSize)
        return B_BAD_VALUE;
    std::memcpy(buffer, fValue, fValueSize);
    *ioSize = fValueSize;
    if (when)
        *when = fValueTime;
    return B_OK;
}

BDiscreteParameter::BDiscreteParameter(int32 id, media_type mediaType, const char* name, const char* kind,
                                       BParameterGroup* group)
    : BParameter(B_DISCRETE_PARAMETER, id, mediaType, name, kind, nullptr, group)
{
}

const char* BDiscreteParameter::ItemNameAt(int32 index) const
{
    // An index outside 0..CountItems()-1 gives null here and 0 from ItemValueAt.
    return index >= 0 && index < CountItems() ? fItems[size_t(index)].second.c_str() : nullptr;
}

int32 BDiscreteParameter::ItemValueAt(int32 index) const
{
    return index >= 0 && index < CountItems() ? fItems[size_t(index)].first : 0;
}

status_t BDiscreteParameter::AddItem(int32 value, const char* name)
{
    fItems.emplace_back(value, name ? name : "");
    return B_OK;
}

BContinuousParameter::BContinuousParameter(int32 id, media_type mediaType, const char* name, const char* kind,
                                           const char* unit, float minimum, float maximum, float step,
                                           BParameterGroup* group)
    : BParameter(B_CONTINUOUS_PARAMETER, id, mediaType, name, kind, unit, group), fMinimum(minimum),
      fMaximum(maximum), fStep(step)
{
}

BParameterGroup::BParameterGroup(BParameterWeb* web, const char* name) : fWeb(web), fName(name ? name : "") {}

BParameterGroup::~BParameterGroup() = default;

BParameterGroup* BParameterGroup::MakeGroup(const char* name)
{
    // The sub-group gets its parent's web, so parameters made at any depth still reach that web's
    // flat list.
    fGroups.emplace_back(new BParameterGroup(fWeb, name));
    return fGroups.back().get();
}

BDiscreteParameter* BParameterGroup::MakeDiscreteParameter(int32 id, media_type mediaType, const char* name,
                                                           const char* kind)
{
    auto* parameter = new BDiscreteParameter(id, mediaType, name, kind, this);
    fParameters.emplace_back(parameter);
    // The group owns the parameter; the web records only the pointer, which stays valid while the
    // group lives.
    fWeb->fAll.push_back(parameter);
    return parameter;
}

BContinuousParameter* BParameterGroup::MakeContinuousParameter(int32 id, media_type mediaType, const char* name,
                                                               const char* kind, const char* unit,
                                                               float minimum, float maximum, float step)
{
    auto* parameter = new BContinuousParameter(id, mediaType, name, kind, unit, minimum, maximum, step, this);
    fParameters.emplace_back(parameter);
    fWeb->fAll.push_back(parameter);
    return parameter;
}

BParameterGroup* BParameterGroup::GroupAt(int32 index) const
{
    return index >= 0 && index < CountGroups() ? fGroups[size_t(index)].get() : nullptr;
}

BParameter* BParameterGroup::ParameterAt(int32 index) const
{
    return index >= 0 && index < CountParameters() ? fParameters[size_t(index)].get() : nullptr;
}

BParameterWeb::BParameterWeb() = default;

BParameterWeb::~BParameterWeb()
{
    // Drops the non-owning list first, then clearing fGroups deletes each top-level group and,
    // through its unique pointers, its sub-groups and parameters.
    fAll.clear();
    fGroups.clear();
}

BParameterGroup* BParameterWeb::MakeGroup(const char* name)
{
    fGroups.emplace_back(new BParameterGroup(this, name));
    return fGroups.back().get();
}

BParameterGroup* BParameterWeb::GroupAt(int32 index) const
{
    return index >= 0 && index < CountGroups() ? fGroups[size_t(index)].get() : nullptr;
}

BParameter* BParameterWeb::ParameterAt(int32 index) const
{
    // Order is creation order across groups, e.g. A's first parameter followed by one made in a
    // sub-group gives indices 0 and 1.
    return index >= 0 && index < CountParameters() ? fAll[size_t(index)] : nullptr;
}
