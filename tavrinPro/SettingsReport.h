#pragma once

#include <string>

namespace tavrin {

class TavrinConfigurationControllerDelegate;

/// The settings report that ends a feedback mail: three check boxes of the window and every printer
/// of the catalogue with its parameters and print settings, in the lines the maker reads.
class SettingsReport {
public:
    /// A check box's state as the report gives it: 1 on, 0 off, -1 mixed.
    struct CheckBoxes {
        long restartBrowser = 0;
        long useStaticTCPPort = 0;
        long insomniac = 0;
    };

    /// The report; without a delegate it ends after "Printer in Service List:".
    static std::string text(const CheckBoxes& boxes, TavrinConfigurationControllerDelegate* catalogue);
};

}  // namespace tavrin
