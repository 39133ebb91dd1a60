// Property lists between the reporter and a phone, as libplist holds them: the phone's replies
// (lockdown values, companion-proxy messages) become PlistValues, and our requests become libplist
// nodes to send.
//
// A phone is an outside device, so a reply is taken as any tree libplist can hold: strings are read
// by length (they may hold NUL bytes), and kinds no caller uses (dates, UIDs, keys) are left out,
// from an array or a dictionary as from the top.
#pragma once

#include <plist/plist.h>

#include <optional>

#include "platform/mobile_device.h"

namespace orrery::platform {

// The value of a node; absent for a null node or a kind that is left out.
std::optional<PlistValue> plistValue(plist_t node);

// A new node holding `value`; the caller frees it with plist_free.
plist_t newPlist(const PlistValue& value);

}  // namespace orrery::platform
