#pragma once
// What the layer's files share beyond the request path.

#include "protocols/s3/S3Api.h"

#include <string>

namespace s3 {

// "agent (system machine)", bounded as the User-Agent header allows.
std::string MakeUserAgent(const char* agentText);
const std::string& UserAgent();
// Closes the calling thread's cached connections of requests made without a context.
void ReleaseThreadConnections();

} // namespace s3
