#pragma once
// The local items this process's transfers are writing. A queued download and a pane's local copy or move
// each claim their target before they write it and let it go when they end, so that no two of them write
// one file at once, nor one inside a folder that another writes: the second waits, and then finds the
// first one's item whole. Every thread may claim; a claim is let go when its object goes, so a writer that
// stops, fails or is torn down never leaves its target taken.

#include <functional>
#include <memory>
#include <string>

class LocalWrites {
public:
    class Claim {
    public:
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        const std::string& Path() const { return iPath; }

    private:
        friend class LocalWrites;
        explicit Claim(std::string path) : iPath(std::move(path)) {}
        std::string iPath;
    };

    // Runs its call after every release until it goes; the call runs on the releasing thread and must not
    // claim or release.
    class Listener {
    public:
        ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

    private:
        friend class LocalWrites;
        Listener() = default;
    };

    // The item's path as claims compare it: its folder with links and dot names resolved where it exists.
    static std::string TargetOf(const std::string& path);
    // The claim, or null when another claim holds the item, a folder it lies in or an item inside it.
    static std::unique_ptr<Claim> TryClaim(const std::string& path);
    // The claim once the item is free; null when `stop` answers true first. `waiting` runs once, when the
    // item is found taken.
    static std::unique_ptr<Claim> WaitToClaim(const std::string& path, const std::function<bool()>& stop,
                                              const std::function<void()>& waiting);
    static bool IsClaimed(const std::string& path);
    static std::unique_ptr<Listener> OnRelease(std::function<void()> call);
};
