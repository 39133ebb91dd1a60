// The login-item alert as a modal message box of the toolkit, for the real program. The texts are
// shown as they are given (the caller translates them).
#pragma once

#include "platform/manager_platform.h"

namespace orrery::plugins_manager::views {

class MessageBoxAlert final : public platform::Alert {
public:
    platform::AlertResponse runModal(const platform::AlertContent& content) override;
};

}  // namespace orrery::plugins_manager::views
