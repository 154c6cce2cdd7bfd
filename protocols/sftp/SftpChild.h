#pragma once
// The ssh child that carries an SFTP session, and the private channel over which its askpass program
// (Quillet) hands us ssh's prompts and takes our answers.

#include <string>
#include <sys/types.h>
#include <vector>

// The ssh program: an "ssh" beside Kestrow's own executable when there is one, else "/usr/bin/ssh".
const char* SshProgramPath();

// Quillet: the test override when set, else the program "quillet" beside Kestrow's executable, else the
// install's libexec folder.
std::string QuilletPath();
void SftpSetQuilletPath(const std::string& path);

// Options put before "-s" for every session started afterwards. Only tests set any (their own known-hosts
// file, a key); the product's argument list has nothing besides its own.
void SftpSetTestSshOptions(std::vector<std::string> options);
// A program run in ssh's place by every session started afterwards (tests' stand-ins); "" for ssh itself.
void SftpSetTestSshProgram(const std::string& path);
// How long a login waits for the child to ask something or to start the SFTP stream; tests shorten it
// (0 restores the standard wait).
double SftpLoginWaitSeconds();
void SftpSetTestLoginWait(double seconds);

// Formats one argument (at most 1,024 bytes) and appends a copy to the NULL-terminated vector.
void ArgListAppend(std::vector<char*>* list, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ArgListFree(std::vector<char*>* list);

// The argument list of an SFTP session to host text "host[:port]" as user (port 22 for none, 0 or one
// above 65535). Empty when the host it names or the user is empty, begins with "-" (which ssh would read as
// an option) or holds a control character.
std::vector<std::string> SftpSessionArguments(const std::string& user, const std::string& hostText);

// The names under which ssh's prompts name the session's own server: the host name ssh connects to after
// the user's configuration (an alias gives its HostName) and a host key alias, as "ssh -G" with the
// session's options reports them; the host as the address gives it when ssh cannot say.
std::vector<std::string> SftpPromptHostNames(const std::string& user, const std::string& hostText);

// The prompt is ssh's own password prompt for user at one of hosts ("user@host's password: ") or a
// keyboard-interactive prompt of that server ("(user@host) " and the server's text). A jump host's
// prompt, a key's passphrase or a bare "Password: " names no such server.
bool SftpPromptNamesServer(const std::string& prompt, const std::string& user,
                           const std::vector<std::string>& hosts);

// The prompt is ssh's host-key question: it shows a fingerprint (MD5 or SHA256 form) or, when none is
// found, ssh's question text. shown gets the text up to the end of the fingerprint, the fingerprint on a
// line of its own.
bool SftpHostKeyPrompt(const std::string& prompt, std::string* shown);

// The prompt and answer FIFOs of one login in a private folder; the descriptors are held open for reading
// and writing for the whole login so that Quillet's opens never wait.
struct AskpassChannel {
    std::string folder;
    std::string promptPath, answerPath;
    int promptFd = -1, answerFd = -1;

    bool Open(std::string* error);
    void Close(); // descriptors closed, FIFOs and folder removed
    ~AskpassChannel() { Close(); }
};

// One started ssh child.
struct SshChild {
    pid_t pid = -1;
    int stream = -1; // our end of the socket pair, both ways
};

// Starts the child in a new session: descriptors 0 and 1 on the socket pair, 2 on errorFd, nothing else;
// its environment is ours plus the askpass variables naming the channel. False (nothing started) on a
// failure, with the reason in error.
bool SftpConnectChild(const std::vector<std::string>& arguments, const AskpassChannel& channel, int errorFd,
                      SshChild* child, std::string* error);
bool SftpStartSession(const std::string& user, const std::string& hostText, const AskpassChannel& channel,
                      int errorFd, SshChild* child, std::string* error);

// SIGKILL to the child's process group (ssh and the askpass program it started), then the child reaped.
void SftpEndChild(pid_t pid);
