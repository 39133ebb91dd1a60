// The process's own kernel values, for callers that have no collaborator to pass. Kept apart so
// that code using only the explicit forms links no platform flavour.
#include "helper/smc/tq_system_info.h"

namespace orrery {

std::string TQSystemInfo::model() { return model(*platform::makeKernelValues()); }

std::string TQSystemInfo::cpuBrand() { return cpuBrand(*platform::makeKernelValues()); }

}  // namespace orrery
