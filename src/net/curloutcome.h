#pragma once

#include "httpfailure.h"

#include <curl/curl.h>

// What a transfer that libcurl ended with an error means to a user, and whether trying again
// may help.
struct CurlOutcome
{
    CURLcode code;
    HttpFailure failure;
    NetworkProblem problem;
    bool mayPass;
};

// The outcome of libcurl's code, refined by what else libcurl reported on the transfer: the
// system's error number, whether the certificate named another host, and the proxy's answer to
// CONNECT when the transfer went through one.
CurlOutcome curlOutcome(CURLcode code, long osErrno, bool wrongName, bool viaProxy,
                        long connectCode);
