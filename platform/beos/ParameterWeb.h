// Stand-in for the Media Kit's parameter web: a tree of named groups holding
// discrete and continuous parameters, each with an id the owner answers to
// and a locally stored value. A web owns its groups, a group its
// sub-groups and parameters.
#pragma once

#include <MediaDefs.h>

#include <memory>
#include <string>
#include <vector>

// Parameter kinds (what a control shows).
extern KELO_PLATFORM_API const char* const B_GENERIC;
extern KELO_PLATFORM_API const char* const B_ENABLE;

class BParameterGroup;
class BParameterWeb;

class KELO_PLATFORM_API BParameter {
public:
    enum media_parameter_type { B_NULL_PARAMETER, B_DISCRETE_PARAMETER, B_CONTINUOUS_PARAMETER };

    virtual ~BParameter();

    int32 ID() const { return fID; }
    media_parameter_type Type() const { return fType; }
    media_type MediaType() const { return fMediaType; }
    const char* Name() const { return fName.c_str(); }
    const char* Kind() const { return fKind.c_str(); }
    const char* Unit() const { return fUnit.c_str(); }
    BParameterGroup* Group() const { return fGroup; }
    BParameterWeb* Web() const;

    // Stores a copy of the value (at most 64 bytes) and its time; B_BAD_VALUE
    // for a null or oversized value.
    status_t SetValue(const void* value, size_t size, bigtime_t when);
    // Copies the stored value into a buffer of *ioSize bytes and sets *ioSize
    // to its size; B_BAD_VALUE when it does not fit, B_ERROR before any SetValue.
    status_t GetValue(void* buffer, size_t* ioSize, bigtime_t* when) const;

protected:
    BParameter(media_parameter_type type, int32 id, media_type mediaType, const char* name, const char* kind,
               const char* unit, BParameterGroup* group);

private:
    media_parameter_type fType;
    int32 fID;
    media_type fMediaType;
    std::string fName, fKind, fUnit;
    BParameterGroup* fGroup;
    uint8 fValue[64];
    size_t fValueSize;
    bigtime_t fValueTime;
};

class KELO_PLATFORM_API BDiscreteParameter : public BParameter {
public:
    BDiscreteParameter(int32 id, media_type mediaType, const char* name, const char* kind, BParameterGroup* group);
    int32 CountItems() const { return int32(fItems.size()); }
    const char* ItemNameAt(int32 index) const;
    int32 ItemValueAt(int32 index) const;
    status_t AddItem(int32 value, const char* name);

private:
    std::vector<std::pair<int32, std::string>> fItems;
};

class KELO_PLATFORM_API BContinuousParameter : public BParameter {
public:
    BContinuousParameter(int32 id, media_type mediaType, const char* name, const char* kind, const char* unit,
                         float minimum, float maximum, float step, BParameterGroup* group);
    float MinValue() const { return fMinimum; }
    float MaxValue() const { return fMaximum; }
    float ValueStep() const { return fStep; }

private:
    float fMinimum, fMaximum, fStep;
};

class KELO_PLATFORM_API BParameterGroup {
public:
    ~BParameterGroup();
    BParameterGroup(const BParameterGroup&) = delete;
    BParameterGroup& operator=(const BParameterGroup&) = delete;

    const char* Name() const { return fName.c_str(); }
    BParameterWeb* Web() const { return fWeb; }

    BParameterGroup* MakeGroup(const char* name);
    BDiscreteParameter* MakeDiscreteParameter(int32 id, media_type mediaType, const char* name, const char* kind);
    BContinuousParameter* MakeContinuousParameter(int32 id, media_type mediaType, const char* name,
                                                  const char* kind, const char* unit, float minimum,
                                                  float maximum, float step);

    int32 CountGroups() const { return int32(fGroups.size()); }
    BParameterGroup* GroupAt(int32 index) const;
    int32 CountParameters() const { return int32(fParameters.size()); }
    BParameter* ParameterAt(int32 index) const;

private:
    friend class BParameterWeb;
    BParameterGroup(BParameterWeb* web, const char* name);

    BParameterWeb* fWeb;
    std::string fName;
    std::vector<std::unique_ptr<BParameterGroup>> fGroups;
    std::vector<std::unique_ptr<BParameter>> fParameters;
};

class KELO_PLATFORM_API BParameterWeb {
public:
    BParameterWeb();
    ~BParameterWeb();
    BParameterWeb(const BParameterWeb&) = delete;
    BParameterWeb& operator=(const BParameterWeb&) = delete;

    BParameterGroup* MakeGroup(const char* name);
    int32 CountGroups() const { return int32(fGroups.size()); }
    BParameterGroup* GroupAt(int32 index) const;
    // Every parameter of every group, in the order they were made.
    int32 CountParameters() const { return int32(fAll.size()); }
    BParameter* ParameterAt(int32 index) const;

private:
    friend class BParameterGroup;
    std::vector<std::unique_ptr<BParameterGroup>> fGroups;
    std::vector<BParameter*> fAll;
};
