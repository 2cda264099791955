#pragma once

#include "tag_definitions_unit.h"

#include <cstdint>
#include <string>

// State every simple (fixed-layout) tag shares: the last error and what was found in the file.
class TSimpleBaseTag {
public:
    TSimpleBaseTag() = default;
    virtual ~TSimpleBaseTag() = default;

    const std::string& error() const { return fError; }
    RTagtyp tagTyp() const { return ftagtyp; }
    std::uint8_t tagVers() const { return ftagvers; }
    std::int32_t tagSize() const { return ftagsize; }
    bool tagPresent() const { return ftagpresent; }

protected:
    std::string fError;
    RTagtyp ftagtyp = tt_unsupported;
    std::uint8_t ftagvers = 0;
    std::int32_t ftagsize = 0;
    bool ftagpresent = false;
};
