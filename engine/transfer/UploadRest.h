#pragma once
// The restart probe of uploads: whether the server takes "REST" (restState 0) or not (1).

class CFtpClient;

// REST 1 answered with 3xx means the server resumes; after a positive probe the offset is set back to 0 so
// it cannot apply to the next transfer. restState stays -1 when the exchange itself failed.
void ProbeUploadRest(CFtpClient* client);
