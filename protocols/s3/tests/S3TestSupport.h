/*
 * Collects what the S3 layer's callbacks report for one request into one S3Outcome, whose address
 * travels as each callback's void* data. The constexpr handler tables at the end share
 * OnProperties and OnComplete, so every request kind records its properties and its end the same
 * way, and each adds its own callback for listings, downloads or uploads. Properties whose
 * requestId equals S3_TRACE_MARKER go to trace and leave contentLength and eTag alone. OnPut reads
 * upload from uploadOffset on, so upload is set and uploadOffset is zero before a put starts.
 */
#pragma once
// What the S3 layer's tests record of one request: its trace records, its answer and its end.

#include "protocols/s3/S3Api.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct S3Outcome {
    std::vector<std::pair<std::string, int>> trace; // requestId2 and metaDataCount of each trace record
    bool done = false;
    // Until OnComplete runs, done stays false and status reads as an internal error.
    S3Status status = S3StatusInternalError;
    std::string errorMessage;
    uint64_t contentLength = 0;
    std::string eTag;
    // Listings.
    std::vector<std::string> buckets, keys, prefixes;
    bool truncated = false;
    std::string nextMarker;
    // Downloads and uploads.
    std::string data;
    // Counts OnGet and OnPut calls, one per piece passed.
    int pieces = 0;
    std::string upload;
    size_t uploadOffset = 0;
    // Caps each OnPut piece, at 1 << 20 = 1048576 bytes by default.
    size_t pieceSize = 1 << 20;

    static S3Status OnProperties(const S3ResponseProperties* p, void* d) {
        auto* o = static_cast<S3Outcome*>(d);
        if (p->requestId != nullptr && std::strcmp(p->requestId, S3_TRACE_MARKER) == 0) {
            o->trace.emplace_back(p->requestId2, p->metaDataCount);
        } else {
            o->contentLength = p->contentLength;
            // A null eTag is kept as an empty string.
            o->eTag = p->eTag != nullptr ? p->eTag : "";
        }
        return S3StatusOK;
    }
    static void OnComplete(S3Status status, const S3ErrorDetails* e, void* d) {
        auto* o = static_cast<S3Outcome*>(d);
        o->done = true;
        o->status = status;
        o->errorMessage = e != nullptr && e->message != nullptr ? e->message : "";
    }
    static S3Status OnService(const char*, const char*, const char* bucket, int64_t, void* d) {
        static_cast<S3Outcome*>(d)->buckets.push_back(bucket);
        return S3StatusOK;
    }
    static S3Status OnBucket(int truncated, const char* nextMarker, int count,
                             const S3ListBucketContent* contents, int prefixCount, const char** prefixes,
                             void* d) {
        auto* o = static_cast<S3Outcome*>(d);
        o->truncated = truncated != 0;
        o->nextMarker = nextMarker != nullptr ? nextMarker : "";
        // Keys and prefixes are appended, so several calls add up rather than replace.
        for (int i = 0; i < count; ++i)
            o->keys.push_back(contents[i].key);
        for (int i = 0; i < prefixCount; ++i)
            o->prefixes.push_back(prefixes[i]);
        return S3StatusOK;
    }
    static S3Status OnGet(int size, const char* buffer, void* d) {
        auto* o = static_cast<S3Outcome*>(d);
        o->data.append(buffer, static_cast<size_t>(size));
        ++o->pieces;
        return S3StatusOK;
    }
    static int OnPut(int size, char* buffer, void* d) {
        auto* o = static_cast<S3Outcome*>(d);
        // The least of the buffer, pieceSize and what is left: 2.5 MiB uploaded through a 4 MiB
        // buffer goes as 1 MiB, 1 MiB, 0.5 MiB, then 0 once uploadOffset reaches the end.
        const size_t n =
            std::min({static_cast<size_t>(size), o->pieceSize, o->upload.size() - o->uploadOffset});
        std::memcpy(buffer, o->upload.data() + o->uploadOffset, n);
        o->uploadOffset += n;
        ++o->pieces;
        return static_cast<int>(n);
    }

    static constexpr S3ResponseHandler kResponse = {&OnProperties, &OnComplete};
    static constexpr S3ListServiceHandler kService = {kResponse, &OnService};
    static constexpr S3ListBucketHandler kBucket = {kResponse, &OnBucket};
    static constexpr S3GetObjectHandler kGet = {kResponse, &OnGet};
    static constexpr S3PutObjectHandler kPut = {kResponse, &OnPut};
};
