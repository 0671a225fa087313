#include "win32/windowsheaders.h"
#include <winhttp.h>

#include "httpproxy.h"

#include <QNetworkProxy>
#include <QUrl>

#include <string>

namespace {
QString takeString(LPWSTR text)
{
    if (!text)
        return QString();
    const QString copy = QString::fromWCharArray(text);
    GlobalFree(text);
    return copy;
}

// What the network's automatic proxy configuration (a script named in the settings, or found
// by WPAD) chooses for url; false where there is none or it cannot be asked.
bool automaticProxy(const QUrl &url, bool detect, const QString &script,
                    WindowsProxySettings *chosen)
{
    HINTERNET session = WinHttpOpen(L"kabrino/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return false;
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    const std::wstring scriptUrl = script.toStdWString();
    if (!script.isEmpty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.c_str();
    } else if (detect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        WinHttpCloseHandle(session);
        return false;
    }
    options.fAutoLogonIfChallenged = TRUE;
    const std::wstring target = url.toString(QUrl::RemoveUserInfo).toStdWString();
    WINHTTP_PROXY_INFO info = {};
    const bool found = WinHttpGetProxyForUrl(session, target.c_str(), &options, &info);
    WinHttpCloseHandle(session);
    if (!found)
        return false;
    const QString proxy = takeString(info.lpszProxy);
    const QString bypass = takeString(info.lpszProxyBypass);
    // The script may say DIRECT: no proxy, which is a choice as well.
    *chosen = {info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy : QString(), bypass};
    return true;
}

// The current user's proxy settings (those of the system's Internet options): the automatic
// configuration first where it is on, else the proxy set by hand.
WindowsProxySettings userProxySettings(const QUrl &url)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    const QString script = takeString(config.lpszAutoConfigUrl);
    const WindowsProxySettings manual{takeString(config.lpszProxy),
                                      takeString(config.lpszProxyBypass)};
    WindowsProxySettings automatic;
    if ((config.fAutoDetect || !script.isEmpty()) &&
        automaticProxy(url, config.fAutoDetect, script, &automatic))
        return automatic;
    return manual;
}
} // namespace

QNetworkProxy systemProxyFor(const QUrl &url)
{
    if (goesDirect(url.host()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // The environment's names are read without regard to case on Windows.
    const ProxyEnvironment environment{qEnvironmentVariable("http_proxy"),
                                       qEnvironmentVariable("https_proxy"),
                                       qEnvironmentVariable("no_proxy")};
    if (proxyFromEnvironment(url, environment).type() != QNetworkProxy::DefaultProxy)
        return chooseProxy(url, environment, {});
    return chooseProxy(url, environment, userProxySettings(url));
}
