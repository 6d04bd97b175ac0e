#pragma once
// The program's version information: product, description, file version and
// the maker's contacts. The build supplies the values (see CMakeLists.txt).

#include <QString>

#include <optional>

// The seven values the About box shows; a value the source does not hold is
// left empty (std::nullopt), which is not the same as an empty text.
struct TVersionInfo
{
    std::optional<QString> ProductName;
    std::optional<QString> Comments;
    std::optional<QString> FileVersion;
    std::optional<QString> CompanyName;
    std::optional<QString> CompanyPhone;
    std::optional<QString> CompanyEMail;
    std::optional<QString> CompanyWeb;
};

// The values this build was made with. The maker's telephone, e-mail and web
// address are absent unless they were configured (TNZ_COMPANY_* in CMake).
TVersionInfo BuildVersionInfo();
