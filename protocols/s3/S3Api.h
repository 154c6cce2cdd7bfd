/*
 * Declares how the client talks to S3: a status enum built from one macro list, small enums, size
 * bounds, the records passed to callbacks, and the request functions. A caller describes the
 * bucket in an S3BucketContext and picks the handler struct of the operation, which holds the
 * shared properties and complete callbacks plus at most one data callback. It passes its own
 * pointer as callbackData, and that pointer comes back unchanged in every callback. Each request
 * reports its response properties first, then any data callbacks, and ends with the complete
 * callback. S3_initialize comes before all requests and S3_deinitialize after them.
 */
#pragma once
// The S3 request layer: libs3's public interface for the calls the S3 client makes, with its names, types,
// status numbers and callbacks, built on libcurl (transport), libxml2 (answers) and OpenSSL (signatures).
//
// Beyond libs3's documented behaviour:
// - every request's properties callback also receives trace records (requestId == S3_TRACE_MARKER): one
//   for the request line once the request is set up (requestId2 the full URI, metaDataCount the method
//   code S3MethodCode), and one for each received header line beginning "HTTP/" (requestId2 the line as
//   received, metaDataCount -1), before the layer reads the line itself; the callback's answer to a trace
//   record is ignored. A queued request reports its request line before its bytes go out, a request without
//   a context after its answer.
// - the addressing style of a request that names a bucket follows from the name: path style when it holds
//   an upper-case letter, virtual-host style otherwise, whatever style the caller gave; the name is checked
//   for that style before anything is sent.
// - S3_list_service takes a bucket name: the listing is then addressed and signed as a request on that
//   bucket, and its answer read as a service listing.
// - requests are signed with signature version 4 unless the thread asked for version 2
//   (S3_set_signature_version).

#include "platform/defaults/ServiceAddresses.h"

#include <cstdint>
#include <sys/select.h>

// Every S3Status with its libs3 number (the order is the number).
#define KESTROW_S3_STATUSES(X)                                                                               \
    X(OK)                                                                                                    \
    X(InternalError)                                                                                         \
    X(OutOfMemory)                                                                                           \
    X(Interrupted)                                                                                           \
    X(InvalidBucketNameTooLong)                                                                              \
    X(InvalidBucketNameFirstCharacter)                                                                       \
    X(InvalidBucketNameCharacter)                                                                            \
    X(InvalidBucketNameCharacterSequence)                                                                    \
    X(InvalidBucketNameTooShort)                                                                             \
    X(InvalidBucketNameDotQuadNotation)                                                                      \
    X(QueryParamsTooLong)                                                                                    \
    X(FailedToInitializeRequest)                                                                             \
    X(MetaDataHeadersTooLong)                                                                                \
    X(BadMetaData)                                                                                           \
    X(BadContentType)                                                                                        \
    X(ContentTypeTooLong)                                                                                    \
    X(BadMD5)                                                                                                \
    X(MD5TooLong)                                                                                            \
    X(BadCacheControl)                                                                                       \
    X(CacheControlTooLong)                                                                                   \
    X(BadContentDispositionFilename)                                                                         \
    X(ContentDispositionFilenameTooLong)                                                                     \
    X(BadContentEncoding)                                                                                    \
    X(ContentEncodingTooLong)                                                                                \
    X(BadIfMatchETag)                                                                                        \
    X(IfMatchETagTooLong)                                                                                    \
    X(BadIfNotMatchETag)                                                                                     \
    X(IfNotMatchETagTooLong)                                                                                 \
    X(HeadersTooLong)                                                                                        \
    X(KeyTooLong)                                                                                            \
    X(UriTooLong)                                                                                            \
    X(XmlParseFailure)                                                                                       \
    X(EmailAddressTooLong)                                                                                   \
    X(UserIdTooLong)                                                                                         \
    X(UserDisplayNameTooLong)                                                                                \
    X(GroupUriTooLong)                                                                                       \
    X(PermissionTooLong)                                                                                     \
    X(TargetBucketTooLong)                                                                                   \
    X(TargetPrefixTooLong)                                                                                   \
    X(TooManyGrants)                                                                                         \
    X(BadGrantee)                                                                                            \
    X(BadPermission)                                                                                         \
    X(XmlDocumentTooLarge)                                                                                   \
    X(NameLookupError)                                                                                       \
    X(FailedToConnect)                                                                                       \
    X(ServerFailedVerification)                                                                              \
    X(ConnectionFailed)                                                                                      \
    X(AbortedByCallback)                                                                                     \
    X(ErrorAccessDenied)                                                                                     \
    X(ErrorAccountProblem)                                                                                   \
    X(ErrorAmbiguousGrantByEmailAddress)                                                                     \
    X(ErrorBadDigest)                                                                                        \
    X(ErrorBucketAlreadyExists)                                                                              \
    X(ErrorBucketAlreadyOwnedByYou)                                                                          \
    X(ErrorBucketNotEmpty)                                                                                   \
    X(ErrorCredentialsNotSupported)                                                                          \
    X(ErrorCrossLocationLoggingProhibited)                                                                   \
    X(ErrorEntityTooSmall)                                                                                   \
    X(ErrorEntityTooLarge)                                                                                   \
    X(ErrorExpiredToken)                                                                                     \
    X(ErrorIncompleteBody)                                                                                   \
    X(ErrorIncorrectNumberOfFilesInPostRequest)                                                              \
    X(ErrorInlineDataTooLarge)                                                                               \
    X(ErrorInternalError)                                                                                    \
    X(ErrorInvalidAccessKeyId)                                                                               \
    X(ErrorInvalidAddressingHeader)                                                                          \
    X(ErrorInvalidArgument)                                                                                  \
    X(ErrorInvalidBucketName)                                                                                \
    X(ErrorInvalidDigest)                                                                                    \
    X(ErrorInvalidLocationConstraint)                                                                        \
    X(ErrorInvalidPayer)                                                                                     \
    X(ErrorInvalidPolicyDocument)                                                                            \
    X(ErrorInvalidRange)                                                                                     \
    X(ErrorInvalidSecurity)                                                                                  \
    X(ErrorInvalidSOAPRequest)                                                                               \
    X(ErrorInvalidStorageClass)                                                                              \
    X(ErrorInvalidTargetBucketForLogging)                                                                    \
    X(ErrorInvalidToken)                                                                                     \
    X(ErrorInvalidURI)                                                                                       \
    X(ErrorKeyTooLong)                                                                                       \
    X(ErrorMalformedACLError)                                                                                \
    X(ErrorMalformedXML)                                                                                     \
    X(ErrorMaxMessageLengthExceeded)                                                                         \
    X(ErrorMaxPostPreDataLengthExceededError)                                                                \
    X(ErrorMetadataTooLarge)                                                                                 \
    X(ErrorMethodNotAllowed)                                                                                 \
    X(ErrorMissingAttachment)                                                                                \
    X(ErrorMissingContentLength)                                                                             \
    X(ErrorMissingSecurityElement)                                                                           \
    X(ErrorMissingSecurityHeader)                                                                            \
    X(ErrorNoLoggingStatusForKey)                                                                            \
    X(ErrorNoSuchBucket)                                                                                     \
    X(ErrorNoSuchKey)                                                                                        \
    X(ErrorNotImplemented)                                                                                   \
    X(ErrorNotSignedUp)                                                                                      \
    X(ErrorOperationAborted)                                                                                 \
    X(ErrorPermanentRedirect)                                                                                \
    X(ErrorPreconditionFailed)                                                                               \
    X(ErrorRedirect)                                                                                         \
    X(ErrorRequestIsNotMultiPartContent)                                                                     \
    X(ErrorRequestTimeout)                                                                                   \
    X(ErrorRequestTimeTooSkewed)                                                                             \
    X(ErrorRequestTorrentOfBucketError)                                                                      \
    X(ErrorSignatureDoesNotMatch)                                                                            \
    X(ErrorSlowDown)                                                                                         \
    X(ErrorTemporaryRedirect)                                                                                \
    X(ErrorTokenRefreshRequired)                                                                             \
    X(ErrorTooManyBuckets)                                                                                   \
    X(ErrorUnexpectedContent)                                                                                \
    X(ErrorUnresolvableGrantByEmailAddress)                                                                  \
    X(ErrorUserKeyMustBeSpecified)                                                                           \
    X(ErrorUnknown)                                                                                          \
    X(HttpErrorMovedTemporarily)                                                                             \
    X(HttpErrorBadRequest)                                                                                   \
    X(HttpErrorForbidden)                                                                                    \
    X(HttpErrorNotFound)                                                                                     \
    X(HttpErrorConflict)                                                                                     \
    X(HttpErrorUnknown)

// Each status's number is its position in KESTROW_S3_STATUSES, counting from 0: S3StatusOK is 0
// and S3StatusHttpErrorUnknown is the last. Inserting or moving an entry renumbers every later
// status, so the list has to keep libs3's order for numbers to keep their meaning.
enum S3Status {
// Pastes the prefix onto each entry and adds a comma, so X(NameLookupError) becomes
// "S3StatusNameLookupError,". The macro is undefined right after, so the list can be expanded
// again with another X.
#define KESTROW_S3_ENUM(name) S3Status##name,
    KESTROW_S3_STATUSES(KESTROW_S3_ENUM)
#undef KESTROW_S3_ENUM
};

// With explicit numbers, a zero-filled context means HTTPS and virtual-host style.
enum S3Protocol { S3ProtocolHTTPS = 0, S3ProtocolHTTP = 1 };
enum S3UriStyle { S3UriStyleVirtualHost = 0, S3UriStylePath = 1 };
// The access grant a created bucket or put object receives. Private, 0, is what a zero-filled
// S3PutProperties asks for.
enum S3CannedAcl {
    S3CannedAclPrivate = 0,
    S3CannedAclPublicRead = 1,
    S3CannedAclPublicReadWrite = 2,
    S3CannedAclAuthenticatedRead = 3
};

// The method codes of the request-line trace record.
enum S3MethodCode {
    // The codes run from 0 to 4, so the -1 of a header-line trace record never collides with one.
    // A server-side copy goes out as an HTTP PUT but has its own code, so a trace reader can tell
    // it apart from an upload.
    S3MethodGET = 0,
    S3MethodHEAD = 1,
    S3MethodPUT = 2,
    S3MethodCOPY = 3,
    S3MethodDELETE = 4
};

// The only initialisation flag, for the flags argument of S3_initialize. S3_INIT_ALL is the union
// of all flags and so equals it, 1.
#define S3_INIT_WINSOCK 1
#define S3_INIT_ALL (S3_INIT_WINSOCK)
#define S3_MAX_HOSTNAME_SIZE 255
#define S3_MAX_BUCKET_NAME_SIZE 255
#define S3_MAX_KEY_SIZE 1024
#define S3_MAX_METADATA_SIZE 2048
// Each S3NameValue of S3PutProperties.metaData travels as an HTTP header whose name is this prefix
// followed by the pair's name.
#define S3_METADATA_HEADER_NAME_PREFIX "x-amz-meta-"
// The service host of the shared table of service addresses.
#define S3_DEFAULT_HOSTNAME (services::kS3Host.publicDefault)
// A signed link: scheme, host, bucket, a key of S3_MAX_KEY_SIZE bytes percent-encoded, and the version 4
// query (credential, date, expiry, signature) or the version 2 one.
#define S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE                                                               \
    (sizeof("https:///") + S3_MAX_HOSTNAME_SIZE + 1 + S3_MAX_BUCKET_NAME_SIZE + (S3_MAX_KEY_SIZE * 3) + 1024)
// requestId of a trace record.
#define S3_TRACE_MARKER "_kest_request_sending_"
// The longest User-Agent text and its platform part.
#define S3_MAX_USER_AGENT_SIZE 255
// Both bounds are byte counts, so the platform part takes at most 95 of the 255 bytes of the
// User-Agent text.
#define S3_MAX_PLATFORM_SIZE 95

// Only declared here: callers hold the pointer that S3_create_request_context hands out and reach
// the context only through the functions below.
struct S3RequestContext;

// A name and a value as two C strings. The struct copies neither, so each points at storage owned
// by whoever filled it. Used for user metadata and for the extra details of an error.
struct S3NameValue {
    const char* name;
    const char* value;
};

// Handed to the properties callback for a response's headers and also for every trace record. A
// handler tells the two apart through requestId before reading any other field as a response's.
struct S3ResponseProperties {
    // Compare its text, not its pointer, with S3_TRACE_MARKER to spot a trace record. Otherwise it
    // is the response's request id.
    const char* requestId;
    // In a trace record this carries the full request URI or the received "HTTP/" line. Otherwise
    // it is the response's second request id.
    const char* requestId2;
    const char* contentType;
    uint64_t contentLength;
    const char* server;
    // The response's entity tag. Two answers with equal tags describe the same content of the
    // object.
    const char* eTag;
    int64_t lastModified; // seconds since 1970, -1 when unknown
    // Read this as the number of entries in metaData only for a real response. In a trace record
    // it is an S3MethodCode or -1.
    int metaDataCount;
    const S3NameValue* metaData;
};

// The error answer given to the complete callback: message, resource and furtherDetails, plus
// extraDetailsCount name-value pairs in extraDetails.
struct S3ErrorDetails {
    const char* message;
    const char* resource;
    const char* furtherDetails;
    int extraDetailsCount;
    S3NameValue* extraDetails;
};

// What every request on one bucket needs. The two keys sign each request, and the struct holds
// only pointers to its strings.
struct S3BucketContext {
    const char* bucketName;
    S3Protocol protocol;
    // For a request that names a bucket, the name decides the style, not this field. "MyBucket"
    // goes out path style (host/MyBucket/key), while "mybucket" goes out virtual-host style
    // (mybucket.host/key).
    S3UriStyle uriStyle;
    const char* accessKeyId;
    const char* secretAccessKey;
};

// One object of a listing page. key is the whole key with the prefix included, size is its byte
// count, and lastModified is in seconds since 1970. A folder marker shows up as an entry of size 0
// whose key ends in "/".
struct S3ListBucketContent {
    const char* key;
    int64_t lastModified;
    const char* eTag;
    uint64_t size;
    const char* ownerId;
    const char* ownerDisplayName;
};

// Headers sent with a put or a copy; cannedAcl and the metadata apply to the new object. md5
// carries a Content-MD5 value, which the server checks against the body, answering
// S3StatusErrorBadDigest when they differ.
struct S3PutProperties {
    const char* contentType;
    const char* md5;
    const char* cacheControl;
    const char* contentDispositionFilename;
    const char* contentEncoding;
    int64_t expires; // -1 for none
    S3CannedAcl cannedAcl;
    int metaDataCount;
    const S3NameValue* metaData;
};

// Conditions under which a GET answers with data. ifMatchETag fetches only an object whose tag
// equals it, and ifNotMatchETag only one whose tag differs. A failed condition ends the request
// with an error status instead of data.
struct S3GetConditions {
    int64_t ifModifiedSince; // -1 for none
    int64_t ifNotModifiedSince;
    const char* ifMatchETag;
    const char* ifNotMatchETag;
};

// The shared answer to a response's properties. For a real response, any status but S3StatusOK
// stops the request, which then ends through the complete callback.
typedef S3Status(S3ResponsePropertiesCallback)(const S3ResponseProperties* properties, void* callbackData);
// The last call of each request, after every data callback, with the request's final status.
// errorDetails holds the server's error answer.
typedef void(S3ResponseCompleteCallback)(S3Status status, const S3ErrorDetails* errorDetails,
                                         void* callbackData);
// Called for each bucket of a service listing, with its owner, its name and its creation time in
// seconds since 1970. Any status but S3StatusOK stops the listing.
typedef S3Status(S3ListServiceCallback)(const char* ownerId, const char* ownerDisplayName,
                                        const char* bucketName, int64_t creationDateSeconds,
                                        void* callbackData);
// A nonzero isTruncated means more keys lie beyond this page, and the next S3_list_bucket call
// passes nextMarker as its marker. nextMarker can be null, which CAmazonS3::SetNextMarker turns
// into an empty text. commonPrefixes holds grouped prefixes only when a delimiter was given.
typedef S3Status(S3ListBucketCallback)(int isTruncated, const char* nextMarker, int contentsCount,
                                       const S3ListBucketContent* contents, int commonPrefixesCount,
                                       const char** commonPrefixes, void* callbackData);
// Fills at most bufferSize bytes of buffer and returns how many it wrote; returning 0 tells the
// layer the body is done. CAmazonS3::ReadUploadChunk has this shape, without callbackData.
typedef int(S3PutObjectDataCallback)(int bufferSize, char* buffer, void* callbackData);
// Receives each chunk of the body as it arrives: bufferSize bytes at buffer. Any status but
// S3StatusOK stops the transfer. CAmazonS3::WriteDownloadChunk has this shape, without
// callbackData.
typedef S3Status(S3GetObjectDataCallback)(int bufferSize, const char* buffer, void* callbackData);

// The pair every operation shares. Each handler below puts it first and adds one data callback of
// its own.
struct S3ResponseHandler {
    S3ResponsePropertiesCallback* propertiesCallback;
    S3ResponseCompleteCallback* completeCallback;
};
struct S3ListServiceHandler {
    S3ResponseHandler responseHandler;
    S3ListServiceCallback* listServiceCallback;
};
struct S3ListBucketHandler {
    S3ResponseHandler responseHandler;
    S3ListBucketCallback* listBucketCallback;
};
struct S3PutObjectHandler {
    S3ResponseHandler responseHandler;
    S3PutObjectDataCallback* putObjectDataCallback;
};
struct S3GetObjectHandler {
    S3ResponseHandler responseHandler;
    S3GetObjectDataCallback* getObjectDataCallback;
};

// Once per process before any request; defaultS3HostName (NULL: S3_DEFAULT_HOSTNAME) is the service host,
// with a ":port" when it is not the scheme's.
S3Status S3_initialize(const char* userAgentInfo, int flags, const char* defaultS3HostName = nullptr);
// Undoes S3_initialize once no request remains. After this, S3_initialize has to run again before
// any new request.
void S3_deinitialize();
// The status's readable name, for trace and error lines.
const char* S3_get_status_name(S3Status status);
// Checks a name against the rules of the given style and returns S3StatusOK or one of the
// InvalidBucketName statuses. The layer runs this check itself, for the style it picked, before
// sending.
S3Status S3_validate_bucket_name(const char* bucketName, S3UriStyle uriStyle);

// A request context runs its requests together, one step per S3_runonce_request_context, on the thread
// that calls it. It keeps its connections between requests. Destroying it ends its unfinished requests with
// S3StatusInterrupted.
S3Status S3_create_request_context(S3RequestContext** requestContextReturn);
// Frees the context. The pointer is dead afterwards, and a new context has to come from
// S3_create_request_context.
void S3_destroy_request_context(S3RequestContext* requestContext);
// Steps the context until none of its requests is left, blocking the calling thread meanwhile.
S3Status S3_runall_request_context(S3RequestContext* requestContext);
// One step: sends and reads what the sockets allow, runs the callbacks that are due, and writes
// the number of requests still open to requestsRemainingReturn. A value of 0 means every queued
// request has ended.
S3Status S3_runonce_request_context(S3RequestContext* requestContext, int* requestsRemainingReturn);
// What a caller waits on between steps: the sockets and the longest wait in milliseconds (-1: none due).
S3Status S3_get_request_context_fdsets(S3RequestContext* requestContext, fd_set* readFdSet,
                                       fd_set* writeFdSet, fd_set* exceptFdSet, int* maxFd);
// Between steps a caller waits with select on the three sets, up to maxFd + 1, for at most this
// long, then steps again. A value of 250 becomes a timeval of 0 s and 250000 µs. A value of -1
// means waiting on the sockets alone, with a null timeout.
int64_t S3_get_request_context_timeout(S3RequestContext* requestContext);

// Signature form for requests set up on the calling thread from now on (a per-server choice of the client,
// which runs on its own thread). Version 4 is the default.
enum S3SignatureVersion { S3SignatureV4 = 4, S3SignatureV2 = 2 };
// The choice is read when a request is set up, so it has to be made on that thread before a
// server's requests are queued. Requests already set up keep the form they were signed with.
void S3_set_signature_version(S3SignatureVersion version);

// A link that fetches the object without credentials until `expires` (seconds since 1970): signature
// version 4 when that is at most 7 days away, version 2 otherwise. `buffer` holds
// S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE bytes; a link that does not fit leaves it "" (S3StatusUriTooLong).
S3Status S3_generate_authenticated_query_string(char* buffer, const S3BucketContext* bucketContext,
                                                const char* key, int64_t expires, const char* resource);

// With a null bucketName this is a plain service listing of the account, and each bucket comes to
// listServiceCallback.
void S3_list_service(S3Protocol protocol, const char* accessKeyId, const char* secretAccessKey,
                     const char* bucketName, S3RequestContext* requestContext,
                     const S3ListServiceHandler* handler, void* callbackData);
// locationConstraint names the region the bucket is created in. A name that is already taken ends
// with S3StatusErrorBucketAlreadyExists, or with ErrorBucketAlreadyOwnedByYou when the account
// already holds it.
void S3_create_bucket(S3Protocol protocol, const char* accessKeyId, const char* secretAccessKey,
                      const char* bucketName, S3CannedAcl cannedAcl, const char* locationConstraint,
                      S3RequestContext* requestContext, const S3ResponseHandler* handler, void* callbackData);
// S3 removes only an empty bucket. A bucket still holding objects, folder markers included,
// answers S3StatusErrorBucketNotEmpty, so its keys have to be deleted first.
void S3_delete_bucket(S3Protocol protocol, S3UriStyle uriStyle, const char* accessKeyId,
                      const char* secretAccessKey, const char* bucketName, S3RequestContext* requestContext,
                      const S3ResponseHandler* handler, void* callbackData);
// Lists up to maxkeys keys that start with prefix and come after marker. With delimiter "/" and
// prefix "x/y/", keys "x/y/a" and "x/y/z/b" come back as content "x/y/a" and common prefix
// "x/y/z/". Without a delimiter, both come back as contents.
void S3_list_bucket(const S3BucketContext* bucketContext, const char* prefix, const char* marker,
                    const char* delimiter, int maxkeys, S3RequestContext* requestContext,
                    const S3ListBucketHandler* handler, void* callbackData);
// Sends contentLength bytes drawn from putObjectDataCallback as the object at key, replacing any
// object already there. A zero-length put of a key ending in "/" makes the marker that is listed
// as a folder.
void S3_put_object(const S3BucketContext* bucketContext, const char* key, uint64_t contentLength,
                   const S3PutProperties* putProperties, S3RequestContext* requestContext,
                   const S3PutObjectHandler* handler, void* callbackData);
// Copies inside S3, without the bytes passing through the client, from key in the context's bucket
// to destinationKey in destinationBucket. The copy's time goes to lastModifiedReturn, and its
// entity tag, at most eTagReturnSize bytes, goes to eTagReturn.
void S3_copy_object(const S3BucketContext* bucketContext, const char* key, const char* destinationBucket,
                    const char* destinationKey, const S3PutProperties* putProperties,
                    int64_t* lastModifiedReturn, int eTagReturnSize, char* eTagReturn,
                    S3RequestContext* requestContext, const S3ResponseHandler* handler, void* callbackData);
// byteCount 0 reads from startByte to the end.
void S3_get_object(const S3BucketContext* bucketContext, const char* key,
                   const S3GetConditions* getConditions, uint64_t startByte, uint64_t byteCount,
                   S3RequestContext* requestContext, const S3GetObjectHandler* handler, void* callbackData);
// Asks for the object's properties without its body. A HEAD answer carries no error document, so a
// missing key shows as an HTTP status such as S3StatusHttpErrorNotFound rather than
// S3StatusErrorNoSuchKey.
void S3_head_object(const S3BucketContext* bucketContext, const char* key, S3RequestContext* requestContext,
                    const S3ResponseHandler* handler, void* callbackData);
// S3 also answers success for a key that does not exist, so success does not prove there was an
// object to delete.
void S3_delete_object(const S3BucketContext* bucketContext, const char* key, S3RequestContext* requestContext,
                      const S3ResponseHandler* handler, void* callbackData);
