#include "VersionInfo.h"

// The build defines these (UTF-8 string literals); the fallbacks keep the file
// compilable on its own.
#ifndef TNZ_PRODUCT_NAME
#define TNZ_PRODUCT_NAME "ТНЗ-ОСЦИ-2.4"
#endif
#ifndef TNZ_COMMENTS
#define TNZ_COMMENTS "Программа связи с измерителем напряжений и вибраций"
#endif
#ifndef TNZ_FILE_VERSION
#define TNZ_FILE_VERSION "0.0.0"
#endif
#ifndef TNZ_COMPANY_NAME
#define TNZ_COMPANY_NAME "Лаборатория измерительных приборов"
#endif
#ifndef TNZ_COMPANY_PHONE
#define TNZ_COMPANY_PHONE ""
#endif
#ifndef TNZ_COMPANY_EMAIL
#define TNZ_COMPANY_EMAIL ""
#endif
#ifndef TNZ_COMPANY_WEB
#define TNZ_COMPANY_WEB ""
#endif

TVersionInfo BuildVersionInfo()
{
    TVersionInfo info;
    info.ProductName = QString::fromUtf8(TNZ_PRODUCT_NAME);
    info.Comments = QString::fromUtf8(TNZ_COMMENTS);
    info.FileVersion = QString::fromUtf8(TNZ_FILE_VERSION);
    info.CompanyName = QString::fromUtf8(TNZ_COMPANY_NAME);
    // A contact not configured at build time is absent, not an empty text.
    const auto contact = [](const char* value) -> std::optional<QString> {
        const QString text = QString::fromUtf8(value).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    info.CompanyPhone = contact(TNZ_COMPANY_PHONE);
    info.CompanyEMail = contact(TNZ_COMPANY_EMAIL);
    info.CompanyWeb = contact(TNZ_COMPANY_WEB);
    return info;
}
