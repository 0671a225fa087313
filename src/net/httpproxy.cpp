#include "httpproxy.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QUrl>

// Exact comparison after lowercasing, so only these three spellings go direct.
bool goesDirect(const QString &host)
{
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("127.0.0.1") ||
           h == QLatin1String("::1");
}

// Gives an empty result for any type other than HTTP, caching HTTP or SOCKS5, and for an empty
// host name. User and password are never part of the result.
QByteArray proxyUrl(const QNetworkProxy &proxy)
{
    QByteArray scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = "http";
        break;
    case QNetworkProxy::Socks5Proxy:
        // Let the proxy resolve the name when it offers to: the name may mean something only
        // on its side.
        scheme =
            proxy.capabilities() & QNetworkProxy::HostNameLookupCapability ? "socks5h" : "socks5";
        break;
    default:
        return QByteArray();
    }
    if (proxy.hostName().isEmpty())
        return QByteArray();
    // An internationalized name is sent in its ASCII form; when toAce gives nothing, the name's
    // Latin-1 bytes are used instead.
    QByteArray host = QUrl::toAce(proxy.hostName());
    if (host.isEmpty())
        host = proxy.hostName().toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    return scheme + "://" + host + ':' + QByteArray::number(proxy.port());
}

namespace {
// no_proxy's names match the host itself and every name under it; a leading "*" or "." and a
// trailing dot say the same.
bool excludedByNoProxy(const QString &host, const QString &noProxy)
{
    // Putting a dot before both host and entry makes matches fall on whole labels.
    // ".api.example.com" ends with ".example.com", so entry "example.com" matches, but it does not
    // end with ".ample.com".
    const QString name = u'.' + host.toLower();
    const QStringList entries = noProxy.split(u',', Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        // "*.example.com", ".example.com" and "example.com." all reduce to "example.com". An entry
        // made only of stars and dots, other than a lone "*", becomes empty and is skipped.
        while (entry.startsWith(u'*') || entry.startsWith(u'.'))
            entry.remove(0, 1);
        while (entry.endsWith(u'.'))
            entry.chop(1);
        if (!entry.isEmpty() && name.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

// One proxy written as "[scheme://][user:password@]host[:port]".
QNetworkProxy parsedProxy(const QString &text, const QString &defaultScheme)
{
    const QString written = text.trimmed();
    const QUrl url =
        QUrl(written.contains(QLatin1String("://")) ? written : defaultScheme + "://" + written);
    const QString scheme = url.scheme().toLower();
    // An unparseable value or one without a host gives NoProxy, which both callers pass on as "go
    // direct" rather than falling through to other settings.
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h") ||
        scheme == QLatin1String("socks")) {
        // SOCKS defaults to port 1080 and HTTP to port 80 when no port is written; the scheme
        // "socks" is taken as SOCKS5.
        QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, url.host(), quint16(url.port(1080)),
                            url.userName(), url.password());
        // Only "socks5h" asks the proxy to resolve the name.
        if (scheme != QLatin1String("socks5h"))
            proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
        return proxy;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(80)),
                             url.userName(), url.password());
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

QStringList windowsList(const QString &text)
{
    // Semicolons, whitespace or runs of both separate entries, and empty pieces are dropped, so
    // "a; ;b" gives two entries.
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

bool bypassed(const QString &host, const QString &bypass)
{
    for (QString entry : windowsList(bypass)) {
        if (entry.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0) {
            // Only single-label names count as local; an IPv6 literal has colons and so is not.
            if (!host.contains(u'.') && !host.contains(u':'))
                return true;
            continue;
        }
        const qsizetype scheme = entry.indexOf(QLatin1String("://"));
        if (scheme >= 0)
            entry = entry.mid(scheme + 3);
        // "*" stands for any run of characters, dots included.
        QString wildcard = QRegularExpression::escape(entry);
        // Escaping turned each "*" into "\*", which becomes ".*". The anchored pattern must match
        // the whole host, so "*.example.com" matches "a.b.example.com" but not "example.com".
        wildcard.replace(QLatin1String("\\*"), QLatin1String(".*"));
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(wildcard),
                                         QRegularExpression::CaseInsensitiveOption);
        if (pattern.match(host).hasMatch())
            return true;
    }
    return false;
}
} // namespace

QNetworkProxy proxyFromEnvironment(const QUrl &url, const ProxyEnvironment &environment)
{
    // Only an https URL looks at https_proxy, and a blank one falls back to http_proxy; every
    // other scheme uses http_proxy alone.
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QString variable = https ? environment.httpsProxy.trimmed() : QString();
    if (variable.isEmpty())
        variable = environment.httpProxy.trimmed();
    if (variable.isEmpty())
        return QNetworkProxy();
    // no_proxy is consulted only once a variable names a proxy, so no_proxy alone never yields
    // NoProxy.
    if (excludedByNoProxy(url.host(), environment.noProxy))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return parsedProxy(variable, QStringLiteral("http"));
}

QNetworkProxy proxyFromWindowsSettings(const QUrl &url, const WindowsProxySettings &settings)
{
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    QString forScheme;
    QString forAll;
    QString socks;
    // The first entry of each kind wins and later ones are ignored. Tags are lowercased and
    // compared with the lowercased URL scheme.
    for (const QString &entry : windowsList(settings.proxy)) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0) {
            if (forAll.isEmpty())
                forAll = entry;
            continue;
        }
        const QString tag = entry.left(equals).toLower();
        const QString server = entry.mid(equals + 1);
        if (tag == scheme && forScheme.isEmpty())
            forScheme = server;
        else if (tag == QLatin1String("socks") && socks.isEmpty())
            socks = server;
    }
    QNetworkProxy proxy = none;
    if (!forScheme.isEmpty())
        proxy = parsedProxy(forScheme, QStringLiteral("http"));
    else if (!forAll.isEmpty())
        proxy = parsedProxy(forAll, QStringLiteral("http"));
    else if (!socks.isEmpty())
        proxy = parsedProxy(socks, QStringLiteral("socks"));
    if (proxy.type() == QNetworkProxy::NoProxy || bypassed(url.host(), settings.bypass))
        return none;
    return proxy;
}

QNetworkProxy chooseProxy(const QUrl &url, const ProxyEnvironment &environment,
                          const WindowsProxySettings &settings)
{
    if (goesDirect(url.host()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QNetworkProxy fromEnvironment = proxyFromEnvironment(url, environment);
    // NoProxy from no_proxy also ends the choice here, so the Windows settings never override an
    // exclusion.
    if (fromEnvironment.type() != QNetworkProxy::DefaultProxy)
        return fromEnvironment;
    return proxyFromWindowsSettings(url, settings);
}
