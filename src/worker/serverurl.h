#pragma once

#include <QString>
#include <QStringList>

// Picks the update server directory from an environment given as "NAME=value" texts, in the
// environment's order: an entry containing "ZOBA_BASE_URL" sets the text between its first and
// second "=", trimmed; otherwise an entry containing "ZOBA_DEBUG" selects testUrl. The last
// matching entry wins; with none, defaultUrl stays.
QString selectBaseUrl(const QStringList &environment, const QString &defaultUrl,
                      const QString &testUrl);
