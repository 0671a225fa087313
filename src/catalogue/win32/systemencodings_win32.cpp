#include "systemencodings.h"

#include "win32/windowsheaders.h"

#include <mlang.h>
#include <objbase.h>

#include <climits>
#include <vector>

namespace {

// IMultiLanguage's interface id (mlang.h); the toolchain's libuuid lacks it.
constexpr IID multiLanguageId = {
    0x275c23e1, 0x3747, 0x11d0, {0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46}};

// The code page Windows' list of charsets gives the name ("GBK" is 936, "UTF-7" 65000); 0
// when it has none. The list belongs to MLang, a COM object: the calling thread joins COM for
// the question if it had not.
UINT codePageNamed(const QString &name)
{
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    UINT codePage = 0;
    IMultiLanguage *languages = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER,
                                   multiLanguageId, reinterpret_cast<void **>(&languages)))) {
        BSTR charset = SysAllocString(reinterpret_cast<const OLECHAR *>(name.utf16()));
        MIMECSETINFO info = {};
        if (charset && SUCCEEDED(languages->GetCharsetInfo(charset, &info)))
            codePage = info.uiInternetEncoding;
        SysFreeString(charset);
        languages->Release();
    }
    if (SUCCEEDED(joined))
        CoUninitialize();
    return codePage;
}

} // namespace

std::optional<QString> decodeBySystem(const QByteArray &bytes, const QString &encodingName)
{
    const UINT codePage = codePageNamed(encodingName);
    if (codePage == 0 || !IsValidCodePage(codePage) || bytes.size() > INT_MAX)
        return std::nullopt;
    if (bytes.isEmpty())
        return QString();
    // Bytes that are no text in the code page fail rather than become replacement characters;
    // UTF-7, Symbol and the ISO-2022 and ISCII code pages cannot be asked that.
    const bool takesFlags = codePage != 42 && codePage != 65000 &&
                            !(codePage >= 50220 && codePage <= 50229) &&
                            !(codePage >= 57002 && codePage <= 57011);
    const DWORD flags = takesFlags ? MB_ERR_INVALID_CHARS : 0;
    const int length =
        MultiByteToWideChar(codePage, flags, bytes.constData(), int(bytes.size()), nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::vector<wchar_t> text(static_cast<std::size_t>(length));
    if (MultiByteToWideChar(codePage, flags, bytes.constData(), int(bytes.size()), text.data(),
                            length) != length)
        return std::nullopt;
    return QString::fromWCharArray(text.data(), length);
}
