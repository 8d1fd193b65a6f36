#pragma once

#include <optional>
#include <string>

namespace tavrin::platform {

/// Paper sizes as CUPS names them: PWG 5101.1 self-describing media names such as
/// "iso_a4_210x297mm" or "na_letter_8.5x11in", the values of the job option "media".
class MediaSize {
public:
    struct Points {
        double width = 0;
        double height = 0;
    };

    /// The media name of a portrait paper size given in points: the standard size within CUPS's
    /// tolerance, else a custom name ("custom_100x150mm_100x150mm"). Empty for a size that is not
    /// positive.
    static std::string pwgNameForSize(double widthPoints, double heightPoints);

    /// The portrait size in points of a media name (standard, legacy or PPD names, and the custom
    /// form); nothing for a name CUPS cannot read.
    static std::optional<Points> sizeForName(const std::string& name);
};

}  // namespace tavrin::platform
