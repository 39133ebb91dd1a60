// Where orrery_dbus_bench's reference services answer, when it runs as one of them
// (`--serve-empty ADDRESS`, `--serve-reference ADDRESS`); the load bench starts the empty one too.
#pragma once

namespace orrery::bench {

constexpr const char* kEmptyName = "com.orrery.BenchEmpty";
constexpr const char* kReferenceName = "com.orrery.BenchReference";
constexpr const char* kReferencePath = "/ref";
constexpr const char* kReferenceInterface = "com.orrery.Reference";
constexpr const char* kEmptyMethod = "empty";

}  // namespace orrery::bench
