/*
 * Implements the non-template parts of the parameter classes. A BaseParameter moves from
 * kNotDeclared through Init, which checks and normalises the default, to kDefaultLoaded or
 * kDeserialized, and its value is readable only in those last two states. The file also holds a
 * lazily declared registry of a block's parameters and helpers for float rounding, enum name lists
 * and the geometry and warning text of counting lines.
 */
#include "CommonUtilities/ParameterAccess/parameters.h"

#include <algorithm>
#include <iomanip>
#include <stdexcept>
#include <string>

namespace ParamsLib {

std::string IgnoredLinesText(const std::vector<int>& line_ids)
{
    if (line_ids.size() == 1)
        return "line " + std::to_string(line_ids.front()) + " is ignored";
    std::string ids;
    // An empty list still gives the plural form, with no ids in it.
    for (int id : line_ids) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    return "the lines " + ids + " are ignored";
}

// Clips the segment in the Liang–Barsky way. For (-1, 0.5) to (2, 0.5), the x >= 0 edge gives
// enter = 1/3 and the x <= 1 edge gives leave = 2/3; both y edges have p = 0 and q >= 0, so the
// segment meets the picture.
bool SegmentMeetsPicture(double x0, double y0, double x1, double y1)
{
    // The part of the segment x0 + t (x1 - x0), t in [0, 1], inside each of the four half-planes.
    double enter = 0.0, leave = 1.0;
    const auto clip = [&](double p, double q) {  // keeps the t with p t <= q
        if (p == 0.0)
            return q >= 0.0;
        const double t = q / p;
        // A negative p bounds t from below, a positive p from above; the segment is lost once
        // enter passes leave.
        if (p < 0.0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
        return enter <= leave;
    };
    return clip(x0 - x1, x0) && clip(x1 - x0, 1.0 - x0) && clip(y0 - y1, y0) && clip(y1 - y0, 1.0 - y0);
}

void BaseParameter::FillParameterOptions(ParameterOptions& options) const
{
    for (const auto& option : m_options) options.emplace(option.first, option.second);
}

void BaseParameter::ClearBeforeInitWithNewParameters()
{
    m_value_text.clear();
    m_read_text.clear();
    m_options.clear();
    m_info = RequiredParameterInfo();
    // Returning to kNotDeclared lets Init run again; NumericParameter's override also drops its
    // limits here.
    m_state = ParameterState::kNotDeclared;
}

std::string BaseParameter::ParseString(bool)
{
    return m_value_text;
}

void BaseParameter::Init(const RequiredParameterInfo& info)
{
    // A second Init clears the options first, so a group or limit set before it is lost.
    if (m_state != ParameterState::kNotDeclared)
        ClearBeforeInitWithNewParameters();
    if (info.name.empty())
        throw std::logic_error("Parameter name is empty. ");
    m_info = info;
    std::string semantic_type;
    FillSemanticType(semantic_type);
    m_info.semantic_type = semantic_type;
    if (semantic_type.empty())
        throw std::logic_error("Semantic type is empty. ");

    const std::string default_text = m_info.default_value;
    m_value_text = default_text;
    std::string result;
    try {
        // Parses into a temporary so the typed value is untouched; an unusable default is a
        // programming error and becomes a logic_error.
        result = ParseString(true);
    } catch (const std::exception& e) {
        throw std::logic_error("Parameter " + m_info.name + " error: user supplied default value " + default_text +
                               " leads to deserialization error: " + e.what());
    }
    // When parsing changes the text, for example when limits clamp it, the normalised text becomes
    // the default and the change is kept as a warning option.
    if (result != default_text) {
        m_options[ParameterOption::kDefaultLimitedWarning] =
            "User supplied default value " + default_text +
            " was not allowed for this parameter type. The default value was limited/truncated to " + result;
        m_info.default_value = result;
    }
    // Even after Init, CheckInitialized refuses access until a value is loaded.
    m_state = ParameterState::kDeclared;
}

void BaseParameter::Deserialize(const std::string& text)
{
    if (m_state == ParameterState::kNotDeclared)
        throw std::logic_error("Init not called before deserialization");
    m_value_text = text;
    m_read_text = text;
    try {
        m_value_text = ParseString(false);
        m_state = ParameterState::kDeserialized;
    } catch (const std::exception&) {
        // On a bad text the default is loaded, so the state is kDefaultLoaded, before the error is
        // rethrown; m_read_text keeps the rejected text.
        DeserializeFromDefault();
        throw;
    }
}

void BaseParameter::DeserializeFromDefault()
{
    m_value_text = m_info.default_value;
    // Parses into the live value but drops the returned text; m_value_text stays the default
    // already normalised by Init.
    ParseString(false);
    m_state = ParameterState::kDefaultLoaded;
}

void BaseParameter::CheckInitialized(const char* purpose) const
{
    if (m_state != ParameterState::kDefaultLoaded && m_state != ParameterState::kDeserialized)
        throw std::logic_error("Accessing non-initialized parameter " + m_info.name + "; Purpose:" + purpose);
}

const std::string& BaseParameter::GetCurrentValueText(const char* purpose) const
{
    CheckInitialized(purpose);
    return m_value_text;
}

float TruncateFloatToSixDecimals(float value)
{
    std::stringstream text;
    text.imbue(std::locale::classic());
    // std::fixed rounds rather than cuts: 0.1234567 prints as "0.123457", which reads back as the
    // nearest float.
    text << std::fixed << std::setprecision(6) << static_cast<double>(value);
    float truncated = 0.f;
    if (!(text >> truncated))
        return value;  // NaN and infinities have no decimals to cut
    return truncated;
}

std::vector<std::string> SplitEnumNames(const std::string& list)
{
    std::vector<std::string> names;
    std::string::size_type begin = 0;
    for (;;) {
        const auto comma = list.find(',', begin);
        // Empty items are kept, so "a,,b" gives three names and "" gives one; a name's index is
        // its enum value.
        names.push_back(list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos)
            return names;
        begin = comma + 1;
    }
}

void ParametersSupportHelperBase::ForEachParameterImpl(const std::function<void(BaseParameter&)>& fn)
{
    // m_declared is set only after declaration succeeds, so if it throws, the next call tries
    // again.
    if (!m_declared) {
        InitializeDefaultParameters();
        m_declared = true;
    }
    for (BaseParameter* parameter : m_parameters) fn(*parameter);
}

void ParametersSupportHelperBase::RegisterParameter(BaseParameter* parameter)
{
    // A linear search keeps each parameter listed once, in first-registration order.
    if (std::find(m_parameters.begin(), m_parameters.end(), parameter) == m_parameters.end())
        m_parameters.push_back(parameter);
}

}  // namespace ParamsLib
