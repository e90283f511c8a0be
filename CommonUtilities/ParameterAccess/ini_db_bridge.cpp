/*
 * Serves parameter reads and writes over a list of INI files, plus an optional shared file that
 * alone answers the common section. Initialize turns the "?"-separated list into canonical paths.
 * GetDBParameter resolves the component id, then asks the files from last to first through
 * GetDBParameterFromIniFile. Each file is parsed once by ParsedFile into m_parsed, and ParseName
 * leaves the section and key of the current name in m_section and m_key. Values go out in heap
 * buffers from AllocateBuffer that the caller hands back to ReleaseBuffer. LoggerWrapper gathers
 * one error line and passes it to the sink when it is destroyed.
 */
#include "CommonUtilities/ParameterAccess/ini_db_bridge.h"

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>

#include "CommonUtilities/DebugInterfaces/block_log.h"
#include "CommonUtilities/ParameterAccess/wide_text.h"
#include "CommonUtilities/algorithm_support/kiv_exception.h"

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// The file names and the parser's messages come from outside: the log quotes them.
using BlockEntities::Log::kLoggedValueLimit;
using BlockEntities::Log::LoggedValue;

namespace logging {

// m_storage is declared before m_buffer, so the buffer is built over storage that already exists;
// with a null sink every operator<< below does nothing.
LoggerWrapper::LoggerWrapper(KIVLogLevel level, IKIVLogSink* sink)
    : m_level(level), m_buffer(m_storage, sizeof(m_storage)), m_sink(sink)
{
    if (m_sink)
        m_sink->AddRef();
}

// Delegates first, so the prefix is written only through the null-sink check of operator<<.
LoggerWrapper::LoggerWrapper(KIVLogLevel level, IKIVLogSink* sink, const char* siteId) : LoggerWrapper(level, sink)
{
    *this << "KIV error: " << siteId << ". ";
}

// The sink is released only after OnMessage, so it stays alive while the line is delivered; an
// empty line is never sent.
LoggerWrapper::~LoggerWrapper()
{
    if (!m_sink)
        return;
    // An exception must not leave a destructor, which is implicitly noexcept and would terminate,
    // so any sink failure is swallowed here.
    try {
        if (m_buffer.GetLength() > 0)
            m_sink->OnMessage(m_level, m_buffer.GetText(), m_buffer.GetLength());
    } catch (...) {
        // A sink that fails cannot report its own failure; the line is lost.
    }
    m_sink->Release();
}

LoggerWrapper& LoggerWrapper::operator<<(const char* text)
{
    // A null C string is skipped rather than passed to strlen.
    if (m_sink && text)
        m_buffer.AddText(text, static_cast<int>(std::strlen(text)));
    return *this;
}

LoggerWrapper& LoggerWrapper::operator<<(const std::string& text)
{
    if (m_sink)
        m_buffer.AddText(text.c_str(), static_cast<int>(text.size()));
    return *this;
}

LoggerWrapper& LoggerWrapper::operator<<(const wchar_t* text)
{
    // Wide text is converted to UTF-8 and then appended through the std::string overload.
    if (m_sink && text)
        *this << ParamsLib::WideToUtf8(text);
    return *this;
}

LoggerWrapper& LoggerWrapper::operator<<(const std::wstring& text)
{
    return *this << text.c_str();
}

LoggerWrapper& LoggerWrapper::operator<<(int value)
{
    if (m_sink)
        m_buffer << value;
    return *this;
}

// LoggerWrapper cannot be copied, so returning it by value relies on C++17 guaranteed elision; the
// caller's temporary sends the line at the end of its full expression.
LoggerWrapper ErrLoggerWrapper(IKIVLogSink* sink, const char* siteId)
{
    return LoggerWrapper(kKivLogError, sink, siteId);
}

}  // namespace logging

using dbbridge_project::DBB_BAD_CALL;
using dbbridge_project::DBB_NOT_FOUND;
using dbbridge_project::DBB_OK;

namespace {

// A lookup of this name returns the millions part of the resolved component id instead of a file
// value.
constexpr char kSpecialEnumerateName[] = "MAIN_ENUMERATE_SOURCES";
// The 1 MiB limit that ParsedFile applies before parsing.
constexpr std::uintmax_t kMaxIniFileBytes = 1024 * 1024;

bool IsRegularFile(const std::string& path)
{
    std::error_code error;
    // The error_code overload makes a missing or unreachable path yield false instead of throwing,
    // and an empty path is refused before the filesystem is touched.
    return !path.empty() && fs::is_regular_file(path, error);
}

// A value buffer handed out to callers and given back through ReleaseBuffer.
char* AllocateBuffer(std::size_t bytes)
{
    try {
        // make_unique<char[]> value-initialises, so the buffer starts zeroed; it is allocated with
        // new[], which matches the unique_ptr<char[]> in ReleaseBuffer.
        return std::make_unique<char[]>(bytes).release();
    } catch (const std::bad_alloc&) {
        // Callers turn a null buffer into DBB_NOT_FOUND.
        return nullptr;
    }
}

template <typename T>
int HandOutValue(const T& value, unsigned long* size, void** out)
{
    // Copies the raw bytes of value, so the reported size is sizeof(T): 4 for an int32_t and 8 for
    // a double on common platforms.
    char* buffer = AllocateBuffer(sizeof(T));
    if (!buffer)
        return DBB_NOT_FOUND;
    std::memcpy(buffer, &value, sizeof(T));
    *out = buffer;
    if (size)
        *size = sizeof(T);
    return DBB_OK;
}

pt::ptree::path_type ValuePath(const std::string& section, const std::string& key)
{
    // Uses '/' as the separator so that a key containing '.', the ptree default separator, stays
    // one key: "main" and "a.b" become "main/a.b", a lookup of key "a.b" under "main".
    return pt::ptree::path_type(section + "/" + key, '/');
}

// Reads a parameter file as the INI parser does, past a UTF-8 byte-order mark at its start (some
// editors write one); errors name the file and the line as the parser's own reading of a file does.
void ReadIniFile(const std::string& path, pt::ptree& tree)
{
    // Binary mode lets the mark check compare the raw bytes.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw pt::ini_parser_error("cannot open file", path, 0);
    char mark[3] = {};
    if (!(stream.read(mark, sizeof(mark)) && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF')) {
        // When the mark is absent, or the file has fewer than three bytes and the read fails, the
        // error flags are cleared and the stream is rewound so that the parser sees the whole
        // file.
        stream.clear();
        stream.seekg(0);
    }
    try {
        pt::read_ini(stream, tree);
    } catch (const pt::ini_parser_error& error) {
        // Parsing from a stream reports no file name, so the error is rethrown with the path and
        // the parser's line.
        throw pt::ini_parser_error(error.message(), path, error.line());
    }
}

}  // namespace

CIniDBBridge::CIniDBBridge(IKIVLogSink* sink) : m_log_sink(sink)
{
    // The sink is shared with every LoggerWrapper made by LogError, and each of those takes its
    // own reference.
    if (m_log_sink)
        m_log_sink->AddRef();
}

CIniDBBridge::~CIniDBBridge()
{
    if (m_log_sink)
        m_log_sink->Release();
}

logging::LoggerWrapper CIniDBBridge::LogError(const char* siteId) const
{
    return logging::ErrLoggerWrapper(m_log_sink, siteId);
}

// Returns DBB_BAD_CALL with no files when the list is bad. A shared file is kept only when it
// exists and canonicalises; otherwise m_shared_ini_file stays empty, and common-section lookups
// then end in DBB_NOT_FOUND.
int CIniDBBridge::Initialize(const char* iniFiles, bool useSharedIni, int id)
{
    m_id = id;
    if (!FillAndCheckFileNames(iniFiles))
        return DBB_BAD_CALL;
    if (!useSharedIni)
        return DBB_OK;
    const std::string shared = ReadSharedIniFileName();
    if (!IsRegularFile(shared))
        return dbbridge_project::DBB_OK_WITHOUT_SHARED_FILE;
    std::error_code error;
    const fs::path canonical = fs::canonical(shared, error);
    if (error)
        return dbbridge_project::DBB_OK_WITHOUT_SHARED_FILE;
    m_shared_ini_file = canonical.string();
    return DBB_OK;
}

bool CIniDBBridge::FillAndCheckFileNames(const char* iniFiles)
{
    m_ini_files.clear();
    // A null list becomes one empty entry, which the loop rejects.
    const std::string list = iniFiles ? iniFiles : "";
    std::string::size_type begin = 0;
    for (;;) {
        // "a.ini?b.ini" gives two entries; "a.ini?" gives an empty last entry, and that rejects
        // the whole list.
        const auto separator = list.find('?', begin);
        const std::string entry =
            list.substr(begin, separator == std::string::npos ? std::string::npos : separator - begin);
        std::error_code error;
        fs::path canonical;
        // canonical is called only for an existing file, so error stays clear otherwise, and the
        // condition below checks existence again.
        if (IsRegularFile(entry))
            canonical = fs::canonical(entry, error);
        if (entry.empty() || !IsRegularFile(entry) || error || canonical.empty()) {
            // One bad entry empties the list, so no partial list remains.
            m_ini_files.clear();
            return false;
        }
        m_ini_files.push_back(canonical.string());
        if (separator == std::string::npos)
            return true;
        begin = separator + 1;
    }
}

// Overwrites the shared m_section and m_key on each call. "gauss_sigma_x" gives section m_prefix +
// "gauss" and key "sigma_x", while "width" gives m_prefix + "main" and "width". "abc_" is refused
// only because its first "_" is its last character, so "a_b_" gives key "b_".
bool CIniDBBridge::ParseName(const std::string& name)
{
    if (name.empty())
        return false;
    const auto underscore = name.find('_');
    if (underscore == name.size() - 1)
        return false;
    m_section = ParamsLib::WideToUtf8(m_prefix);
    if (underscore == std::string::npos) {
        m_section += "main";
        m_key = name;
    } else {
        m_section += name.substr(0, underscore);
        m_key = name.substr(underscore + 1);
    }
    return true;
}

std::string CIniDBBridge::GetPathWithoutFileName(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

// Stream exceptions are on, so a failed open, seek or read reaches the catch and returns null with
// *size left at 0.
char* CIniDBBridge::LoadFileToBuffer(const std::string& path, unsigned int* size)
{
    if (size)
        *size = 0;
    std::unique_ptr<char[]> buffer;
    try {
        std::ifstream file;
        file.exceptions(std::ios_base::failbit | std::ios_base::badbit);
        file.open(path, std::ios_base::in | std::ios_base::binary);
        file.seekg(0, std::ios_base::end);
        const std::streamoff length = file.tellg();
        file.seekg(0, std::ios_base::beg);
        // Refused above UINT_MAX because the size goes out as an unsigned int.
        if (length < 0 || static_cast<unsigned long long>(length) > UINT_MAX)
            return nullptr;
        buffer.reset(AllocateBuffer(static_cast<std::size_t>(length) + 1));  // one byte so that an empty file works
        if (!buffer)
            return nullptr;
        if (length > 0)
            file.read(buffer.get(), length);
        if (size)
            *size = static_cast<unsigned int>(length);
    } catch (const std::exception&) {
        return nullptr;
    }
    // Because the buffer starts zeroed, the extra byte after the data is a NUL.
    return buffer.release();
}

std::string CIniDBBridge::ReadSharedIniFileName() const
{
    return std::string();
}

const char* CIniDBBridge::GetIniFileName() const
{
    // The pointer stays valid only while m_ini_files is unchanged.
    return m_ini_files.empty() ? "" : m_ini_files.front().c_str();
}

unsigned long CIniDBBridge::ResolveComponentId(DBB_SECTION section, unsigned long componentId) const
{
    switch (section) {
        case dbbridge_project::DBB_SECTION_DEVICE:
            // With an m_id other than 0 and -1, the device id is m_id itself. A given id must
            // match it in the low six digits: m_id 2000015 with componentId 15 passes (15 == 15)
            // and returns 2000015.
            if (m_id != 0 && m_id != -1) {
                if (componentId != 0 && componentId != ULONG_MAX) {
                    KIV_CHECK(componentId % 1000000UL == static_cast<unsigned long>(m_id) % 1000000UL,
                              "IniBridgeComponentId_110615_101500")
                        << static_cast<int>(componentId % 1000000UL) << m_id;
                }
                return static_cast<unsigned long>(m_id);
            }
            return componentId;
        case dbbridge_project::DBB_SECTION_DEVICE_KEY_WITH_CLUSTER_ID:
            // Adds the millions part of m_id: with m_id 3000007 and componentId 42, this gives 42
            // + 3 * 1000000 = 3000042.
            return componentId + static_cast<unsigned long>(m_id / 1000000) * 1000000UL;
        case dbbridge_project::DBB_SECTION_COMMON:
            return 0;
        default:
            return componentId;
    }
}

int CIniDBBridge::GetDBParameter(DBB_SECTION section, unsigned long componentId, const wchar_t* name, DBB_TYPE type,
                                 unsigned long* size, void** value)
{
    // The id is resolved, with its KIV_CHECK, before the argument checks below.
    componentId = ResolveComponentId(section, componentId);
    if (size)
        *size = 0;
    if (!value || !name)
        return DBB_BAD_CALL;
    *value = nullptr;

    if (ParamsLib::WideToUtf8(name) == kSpecialEnumerateName) {
        if (type != dbbridge_project::DBB_TYPE_BINARY) {
            LogError("IniBridgeEnumerateType_110615_101600")
                << "Incorrect type " << static_cast<int>(type) << " for parameter " << kSpecialEnumerateName;
            return dbbridge_project::DBB_WRONG_TYPE;
        }
        // With a resolved id of 3000042, the caller gets the 4-byte int32 3.
        return HandOutValue(static_cast<int32_t>(componentId / 1000000UL), size, value);
    }

    if (section == dbbridge_project::DBB_SECTION_COMMON)
        return GetDBParameterFromIniFile(m_shared_ini_file, section, componentId, name, type, size, value);
    if (m_ini_files.empty())
        return DBB_BAD_CALL;
    int result = DBB_NOT_FOUND;
    // Goes in reverse so that later files win. The first DBB_OK ends the search; otherwise the
    // first file's result is returned. An exception stops the search at once.
    for (auto file = m_ini_files.rbegin(); file != m_ini_files.rend(); ++file) {
        result = GetDBParameterFromIniFile(*file, section, componentId, name, type, size, value);
        if (result == DBB_OK)
            return DBB_OK;
    }
    return result;
}

// Failures are cached too, as a null tree, so an oversized or broken file is reported once. If
// file_size fails, for example on a vanished file, parsing is tried anyway.
const pt::ptree* CIniDBBridge::ParsedFile(const std::string& iniFile)
{
    const auto known = m_parsed.find(iniFile);
    if (known != m_parsed.end())
        return known->second.get();
    // A parameter file holds some hundred keys; a file of megabytes is not one, and parsing it would
    // hold up the counter's start (and a stop request) for seconds.
    std::error_code size_error;
    const std::uintmax_t bytes = fs::file_size(iniFile, size_error);
    if (!size_error && bytes > kMaxIniFileBytes) {
        LogError("IniBridgeFileSize_110615_102700")
            << "ini file " << LoggedValue(iniFile) << " is " << std::to_string(bytes) << " bytes, more than the "
            << std::to_string(kMaxIniFileBytes) << " bytes a parameter file may have; it is not read";
        return m_parsed.emplace(iniFile, nullptr).first->second.get();
    }
    auto tree = std::make_unique<pt::ptree>();
    try {
        ReadIniFile(iniFile, *tree);
    } catch (const pt::ini_parser_error& e) {
        // The parser's message names the file again.
        LogError("IniBridgeParseFile_110615_101800") << "CIniDBBridge error parsing ini file " << LoggedValue(iniFile)
                                                     << ": " << LoggedValue(e.what(), 4 * kLoggedValueLimit);
        tree.reset();
    } catch (const pt::ptree_error&) {
        tree.reset();
    } catch (const fs::filesystem_error&) {
        tree.reset();
    }
    // The find above failed, so emplace always inserts here.
    return m_parsed.emplace(iniFile, std::move(tree)).first->second.get();
}

int CIniDBBridge::GetDBParameterFromIniFile(const std::string& iniFile, DBB_SECTION section, unsigned long componentId,
                                            const wchar_t* name, DBB_TYPE type, unsigned long* size, void** value)
{
    if (iniFile.empty())
        return DBB_NOT_FOUND;
    // Unlike a parse failure, a missing file is logged on every lookup.
    if (!IsRegularFile(iniFile)) {
        LogError("IniBridgeMissingFile_110615_101700") << "ini file " << LoggedValue(iniFile) << " doesn't exist";
        return DBB_NOT_FOUND;
    }
    const pt::ptree* parsed = ParsedFile(iniFile);
    if (!parsed)
        return DBB_NOT_FOUND;
    const pt::ptree& tree = *parsed;

    const std::string narrow_name = ParamsLib::WideToUtf8(name);
    if (!ParseName(narrow_name)) {
        LogError("IniBridgeParseName_110615_101900") << "Error parsing parameter name " << narrow_name;
        return DBB_BAD_CALL;
    }
    if (section == dbbridge_project::DBB_SECTION_DEVICE_KEY_WITH_ID ||
        section == dbbridge_project::DBB_SECTION_DEVICE_KEY_WITH_CLUSTER_ID) {
        char number[32];
        // Key-with-id sections add the id: key "gain" with id 3000042 becomes "gain_3000042".
        // ParseName above resets m_key, so the suffix never piles up across calls.
        std::snprintf(number, sizeof(number), "%lld", static_cast<long long>(componentId));
        m_key += "_";
        m_key += number;
    }

    // A missing section or key gives an empty optional and DBB_NOT_FOUND; the conversion to string
    // always succeeds.
    const auto text = tree.get_optional<std::string>(ValuePath(m_section, m_key));
    if (!text)
        return DBB_NOT_FOUND;
    // A value is read whole or refused: its readers end a text at a NUL byte and take one that is
    // not UTF-8 as empty, both a value other than the one written.
    const std::optional<std::wstring> wide = ParamsLib::Utf8ToWideIfValid(*text);
    if (text->find('\0') != std::string::npos || !wide)
        throw std::runtime_error("Value of '" + narrow_name + "' in parameter file '" + LoggedValue(iniFile) + "' " +
                                 (wide ? "holds a NUL byte" : "is not valid UTF-8") + ": '" + LoggedValue(*text) + "'");

    switch (type) {
        case dbbridge_project::DBB_TYPE_INT:
            // "12abc", "" or "3.5" make lexical_cast<int> throw bad_lexical_cast, which reaches
            // the caller of GetDBParameter.
            return HandOutValue(boost::lexical_cast<int>(*text), size, value);
        case dbbridge_project::DBB_TYPE_DOUBLE:
            return HandOutValue(boost::lexical_cast<double>(*text), size, value);
        case dbbridge_project::DBB_TYPE_WSTRING: {
            // Counts the terminating wide NUL: "ab" takes 6 bytes with a 2-byte wchar_t and 12
            // with a 4-byte one.
            const std::size_t bytes = (wide->size() + 1) * sizeof(wchar_t);
            char* buffer = AllocateBuffer(bytes);
            if (!buffer)
                return DBB_NOT_FOUND;
            std::memcpy(buffer, wide->c_str(), bytes);
            *value = buffer;
            if (size)
                *size = static_cast<unsigned long>(bytes);
            return DBB_OK;
        }
        case dbbridge_project::DBB_TYPE_BINARY: {
            if (text->empty())
                return DBB_NOT_FOUND;
            std::error_code error;
            // The value names a data file relative to the INI file's directory; an absolute value
            // replaces that directory, as path's operator/ does. A missing file makes canonical
            // fail.
            const fs::path data = fs::canonical(fs::path(GetPathWithoutFileName(iniFile)) / *text, error);
            if (error)
                return DBB_NOT_FOUND;
            unsigned int length = 0;
            char* buffer = LoadFileToBuffer(data.string(), &length);
            if (!buffer)
                return DBB_NOT_FOUND;
            *value = buffer;
            if (size)
                *size = length;
            return DBB_OK;
        }
        default:
            LogError("IniBridgeValueType_110615_102000")
                << "Incorrect type " << static_cast<int>(type) << " for parameter " << narrow_name;
            return DBB_BAD_CALL;
    }
}

int CIniDBBridge::SetDBParameter(DBB_SECTION section, unsigned long componentId, const wchar_t* name, DBB_TYPE type,
                                 unsigned long size, const void* value)
{
    componentId = ResolveComponentId(section, componentId);
    // A non-common write needs exactly one file, so an empty list is also refused with
    // DBB_SEVERAL_FILES.
    if (section != dbbridge_project::DBB_SECTION_COMMON && m_ini_files.size() != 1) {
        // The line stays open during the loop and is sent when it leaves scope at the return.
        auto line = LogError("IniBridgeSeveralFiles_110615_102100");
        line << "CIniDBBridge::SetDBParameter can't be used if more than 1 ini files used. Files:";
        for (const auto& file : m_ini_files) line << LoggedValue(file) << "; ";
        return dbbridge_project::DBB_SEVERAL_FILES;
    }
    const std::string target = section == dbbridge_project::DBB_SECTION_COMMON ? m_shared_ini_file : m_ini_files[0];

    pt::ptree tree;
    // The existing file is read first so that its other keys survive the rewrite; a file that does
    // not exist yet starts from an empty tree.
    if (IsRegularFile(target)) {
        try {
            ReadIniFile(target, tree);
        } catch (const pt::ini_parser_error& e) {
            LogError("IniBridgeWriteParseFile_110615_102400")
                << "CIniDBBridge error parsing ini file " << LoggedValue(target) << ": "
                << LoggedValue(e.what(), 4 * kLoggedValueLimit);
            return -2;
        }
    }

    // A null name becomes "", which ParseName refuses.
    const std::string narrow_name = name ? ParamsLib::WideToUtf8(name) : std::string();
    if (!ParseName(narrow_name)) {
        LogError("IniBridgeWriteParseName_110615_102500") << "Error parsing parameter name " << narrow_name;
        return DBB_BAD_CALL;
    }
    if (!value)
        return DBB_BAD_CALL;

    const auto path = ValuePath(m_section, m_key);
    try {
        switch (type) {
            case dbbridge_project::DBB_TYPE_INT: {
                int number = 0;
                // memcpy avoids assuming that value is aligned for an int.
                std::memcpy(&number, value, sizeof(number));
                tree.put(path, number);
                break;
            }
            case dbbridge_project::DBB_TYPE_DOUBLE: {
                double number = 0;
                std::memcpy(&number, value, sizeof(number));
                tree.put(path, number);
                break;
            }
            case dbbridge_project::DBB_TYPE_WSTRING:
                tree.put(path, ParamsLib::WideToUtf8(static_cast<const wchar_t*>(value)));
                break;
            case dbbridge_project::DBB_TYPE_BINARY: {
                // Section "main" and key "lut" give "main_lut.dat" beside the target, truncated
                // and rewritten; the INI stores only the file name, which
                // GetDBParameterFromIniFile resolves against the same directory.
                const std::string file_name = m_section + "_" + m_key + ".dat";
                const fs::path data = fs::path(GetPathWithoutFileName(target)) / file_name;
                std::ofstream file;
                file.exceptions(std::ios_base::failbit | std::ios_base::badbit);
                file.open(data, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
                file.write(static_cast<const char*>(value), static_cast<std::streamsize>(size));
                file.close();
                tree.put(path, file_name);
                break;
            }
            default:
                LogError("IniBridgeWriteValueType_110615_102600")
                    << "Incorrect type " << static_cast<int>(type) << " for parameter " << narrow_name;
                return DBB_BAD_CALL;
        }
        // The cached tree is dropped before the write, so even a failed write makes the next
        // lookup parse the file again.
        m_parsed.erase(target);
        pt::write_ini(target, tree);
    } catch (const std::exception&) {
        // Any failure while writing the data file, filling the tree or writing the INI gives -3,
        // and a data file may already have been written.
        return -3;
    }
    return DBB_OK;
}

int CIniDBBridge::GetDBParameterSync(DBB_SECTION section, unsigned long componentId, const wchar_t* name, DBB_TYPE type,
                                     unsigned long* size, void** value)
{
    int result = 0;
    do {
        // Repeats the lookup, with no pause, for as long as GetDBParameter reports either pending
        // code.
        result = GetDBParameter(section, componentId, name, type, size, value);
    } while (result == dbbridge_project::DBB_PENDING || result == dbbridge_project::DBB_PENDING_AGAIN);
    return result;
}

void CIniDBBridge::ReleaseBuffer(void* buffer)
{
    // Frees a buffer from AllocateBuffer with delete[]; a null buffer does nothing.
    std::unique_ptr<char[]> owned(static_cast<char*>(buffer));
}

int CIniDBBridge::GetComponentList(DBB_SECTION, unsigned long*, unsigned long**)
{
    return DBB_BAD_CALL;
}

void CIniDBBridge::SetPrefix(const wchar_t* prefix)
{
    // Accepts only a null or empty prefix and stores nothing, so ParseName works with whatever
    // m_prefix holds.
    KIV_CHECK(!prefix || *prefix == L'\0', "IniBridgePrefix_110615_102200");
}

bool CIniDBBridge::GetClusterID(unsigned long, unsigned long&) const
{
    return false;
}

long CIniDBBridge::AddRef()
{
    return ++m_ref_count;
}

long CIniDBBridge::Release()
{
    KIV_CHECK(m_ref_count.load() >= 1, "IniBridgeRelease_110615_102300") << m_ref_count.load();
    // The last Release deletes the bridge through default_delete, the friend that can reach the
    // protected destructor; the return is 0 in every case.
    if (--m_ref_count == 0)
        std::unique_ptr<CIniDBBridge> owned(this);
    return 0;
}

int CreateIniDBBridge(const char* iniFiles, bool useSharedIni, int id, IKIVLogSink* sink,
                      boost::intrusive_ptr<dbbridge_project::CIDBBridgeAuto>& out)
{
    dbbridge_project::CIDBBridgeAuto* bridge = nullptr;
    const int result = CIniDBBridge::CreateInstanceTyped<CIniDBBridge>(&bridge, iniFiles, useSharedIni, id, sink);
    if (result < 0 || !bridge)
        return result;
    // add_ref false adopts the reference count of 1 that the bridge starts with; any non-negative
    // result from Initialize yields a bridge.
    out = boost::intrusive_ptr<dbbridge_project::CIDBBridgeAuto>(bridge, false);
    return result;
}
