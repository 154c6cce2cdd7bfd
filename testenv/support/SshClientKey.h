#pragma once
// A throwaway client key pair and an empty known-hosts file in a test's own folder, and the ssh options that
// make ssh read nothing else: no user configuration, no other known hosts, no other identity.

#include <string>
#include <vector>

namespace testenv {

class SshClientKey {
public:
    // Makes "key", "key.pub" and an empty "known_hosts" in the folder; false when ssh-keygen failed.
    bool Make(const std::string& folder);

    const std::string& KeyPath() const { return key_; }
    const std::string& KnownHostsPath() const { return knownHosts_; }
    std::string PublicKey() const; // the ".pub" file's line
    std::vector<std::string> SshOptions() const;
    // Writes the known-hosts file so that it trusts the host key of a server on this loopback port.
    void Trust(int port, const std::string& hostPublicKey) const;

private:
    std::string key_, knownHosts_;
};

} // namespace testenv
