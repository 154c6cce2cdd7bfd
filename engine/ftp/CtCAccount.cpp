/*
 * Builds the account value for a computer-to-computer login. MachineName prefers a non-empty
 * PRETTY_HOSTNAME value over the host name. CtCAccountFor turns that name into its digit-prefixed
 * Base64 form, and MakeCtCAccount joins the two.
 */
#include "engine/ftp/CtCAccount.h"

#include "foundation/util/Base64.h"

#include <fstream>
#include <unistd.h>

namespace {

// A value of an environment-style file: quotes removed, backslash escapes taken literally.
std::string UnquoteValue(const std::string& raw) {
    std::string value;
    // quote is the open quote character, or 0 outside quotes; inside single quotes a backslash
    // stays literal. Example: "My Box" # note yields My Box.
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
            value += raw[++i];
        } else if (quote == 0 && (c == ' ' || c == '\t' || c == '#')) {
            break;
        } else {
            value += c;
        }
    }
    return value;
}

} // namespace

std::string MachineName(const char* machineInfoPath) {
    // A null path opens "", which fails, so the loop reads nothing and the host name is used.
    std::ifstream in(machineInfoPath != nullptr ? machineInfoPath : "");
    static const std::string key = "PRETTY_HOSTNAME=";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            const std::string name = UnquoteValue(line.substr(key.size()));
            // An empty value keeps searching later lines before falling back to the host name.
            if (!name.empty())
                return name;
        }
    }
    char host[256] = {};
    // Passing one byte less than the zeroed buffer keeps host 0-terminated even if the name is
    // cut.
    if (gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::string CtCAccountFor(const std::string& name) {
    if (name.empty())
        return "00Kestrow";
    std::string encoded = Base64EncodeBytes(name);
    std::string text;
    for (const char c : encoded) {
        if (c != '\n' && c != '\r')
            text += c;
    }
    // The peer reads two digits; a one-digit count stays one digit, a longer one keeps its first two.
    return std::to_string(name.size()).substr(0, 2) + text;
}

void MakeCtCAccount(XString* out) {
    if (out != nullptr)
        *out = XString(CtCAccountFor(MachineName()).c_str());
}
