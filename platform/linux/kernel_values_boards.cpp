// The Apple-silicon boards this build knows: the board code that leads the device tree's root
// `compatible`, the model identifier macOS reports for it, the chip and the device tree's `model`.
// Kept in the same form as fixtures/apple-silicon-boards.tsv, which a test checks it against.
#include "platform/linux/kernel_values_linux.h"

namespace orrery::platform {

namespace {

constexpr std::string_view kBoards = R"(compatible	model_identifier	soc	dt_model_string
apple,j274	Macmini9,1	t8103 (M1)	Apple Mac mini (M1, 2020)
apple,j293	MacBookPro17,1	t8103 (M1)	Apple MacBook Pro (13-inch, M1, 2020)
apple,j313	MacBookAir10,1	t8103 (M1)	Apple MacBook Air (M1, 2020)
apple,j456	iMac21,1	t8103 (M1)	Apple iMac (24-inch, 4x USB-C, M1, 2021)
apple,j457	iMac21,2	t8103 (M1)	Apple iMac (24-inch, 2x USB-C, M1, 2021)
apple,j314s	MacBookPro18,3	t6000 (M1 Pro)	Apple MacBook Pro (14-inch, M1 Pro, 2021)
apple,j314c	MacBookPro18,4	t6001 (M1 Max)	Apple MacBook Pro (14-inch, M1 Max, 2021)
apple,j316s	MacBookPro18,1	t6000 (M1 Pro)	Apple MacBook Pro (16-inch, M1 Pro, 2021)
apple,j316c	MacBookPro18,2	t6001 (M1 Max)	Apple MacBook Pro (16-inch, M1 Max, 2021)
apple,j375c	Mac13,1	t6001 (M1 Max)	Apple Mac Studio (M1 Max, 2022)
apple,j375d	Mac13,2	t6002 (M1 Ultra)	Apple Mac Studio (M1 Ultra, 2022)
apple,j413	Mac14,2	t8112 (M2)	Apple MacBook Air (13-inch, M2, 2022)
apple,j415	Mac14,15	t8112 (M2)	Apple MacBook Air (15-inch, M2, 2023)
apple,j473	Mac14,3	t8112 (M2)	Apple Mac mini (M2, 2023)
apple,j493	Mac14,7	t8112 (M2)	Apple MacBook Pro (13-inch, M2, 2022)
apple,j414s	Mac14,9	t6020 (M2 Pro)	Apple MacBook Pro (14-inch, M2 Pro, 2023)
apple,j414c	Mac14,5	t6021 (M2 Max)	Apple MacBook Pro (14-inch, M2 Max, 2023)
apple,j416s	Mac14,10	t6020 (M2 Pro)	Apple MacBook Pro (16-inch, M2 Pro, 2023)
apple,j416c	Mac14,6	t6021 (M2 Max)	Apple MacBook Pro (16-inch, M2 Max, 2023)
apple,j474s	Mac14,12	t6020 (M2 Pro)	Apple Mac mini (M2 Pro, 2023)
apple,j475c	Mac14,13	t6021 (M2 Max)	Apple Mac Studio (M2 Max, 2023)
apple,j475d	Mac14,14	t6022 (M2 Ultra)	Apple Mac Studio (M2 Ultra, 2023)
apple,j180d	Mac14,8	t6022 (M2 Ultra)	Apple Mac Pro (M2 Ultra, 2023)
apple,j433	Mac15,4	t8122 (M3)	Apple iMac (24-inch, 2x USB-C, M3, 2023)
apple,j434	Mac15,5	t8122 (M3)	Apple iMac (24-inch, 4x USB-C, M3, 2023)
apple,j504	Mac15,3	t8122 (M3)	Apple MacBook Pro (14-inch, M3, 2023)
apple,j613	Mac15,12	t8122 (M3)	Apple MacBook Air (13-inch, M3, 2024)
apple,j615	Mac15,13	t8122 (M3)	Apple MacBook Air (15-inch, M3, 2024)
apple,j514s	Mac15,6	t6030 (M3 Pro)	Apple MacBook Pro (14-inch, M3 Pro, Nov 2023)
apple,j516s	Mac15,7	t6030 (M3 Pro)	Apple MacBook Pro (16-inch, M3 Pro, Nov 2023)
apple,j514c	Mac15,8	t6031 (M3 Max, 16 CPU cores)	Apple MacBook Pro (14-inch, M3 Max, 16 CPU cores, Nov 2023)
apple,j516c	Mac15,9	t6031 (M3 Max, 16 CPU cores)	Apple MacBook Pro (16-inch, M3 Max, 16 CPU cores, Nov 2023)
apple,j514m	Mac15,10	t6034 (M3 Max, 14 CPU cores)	Apple MacBook Pro (14-inch, M3 Max, 14 CPU cores, Nov 2023)
apple,j516m	Mac15,11	t6034 (M3 Max, 14 CPU cores)	Apple MacBook Pro (16-inch, M3 Max, 14 CPU cores, Nov 2023)
)";

}  // namespace

const BoardTable& appleSiliconBoards() {
    // The text above is fixed; a form error would show in the test, and leaves an empty table.
    static const BoardTable boards = parseBoardTable(kBoards).value_or(BoardTable{});
    return boards;
}

}  // namespace orrery::platform
