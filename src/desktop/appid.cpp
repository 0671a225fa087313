/*
 * Returns the app id, a string literal set at build time by the KABRINO_APP_ID macro.
 */
#include "appid.h"

QString appId()
{
    return QStringLiteral(KABRINO_APP_ID);
}
