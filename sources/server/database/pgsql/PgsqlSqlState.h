/*
 * Ties an SQLSTATE's code to its condition's name and sorts it into a class, so that a caller can
 * react to a whole family of errors rather than to single codes. A lookup by code gives a pointer
 * that has to be checked for null before its class or name is asked for. The class is not stored
 * but worked out from the code at each call.
 */
#pragma once

#include <string_view>

#include "shared/enumeration/ExtendedEnum.h"

namespace database::pgsql {

/// Each is named by the first two characters of its states' codes.
VIRELO_ENUM_WITH_NAMES(ESqlErrorClass,
                       ("00", "01", "02", "03", "08", "09", "0A", "0B", "0F", "0L", "0P", "20", "21", "22", "23", "24",
                        "25", "26", "27", "28", "2B", "2D", "2F", "34", "38", "39", "3B", "3D", "3F", "40", "42", "44",
                        "53", "54", "55", "57", "58", "F0", "HV", "P0", "XX"),
                       kSuccessfulCompletion, kWarning, kNoData, kSqlStatementNotYetComplete, kConnectionException,
                       kTriggeredActionException, kFeatureNotSupported, kInvalidTransactionInitiation,
                       kLocatorException, kInvalidGrantor, kInvalidRoleSpecification, kCaseNotFound,
                       kCardinalityViolation, kDataException, kIntegrityConstraintViolation, kInvalidCursorState,
                       kInvalidTransactionState, kInvalidSqlStatementName, kTriggeredDataChangeViolation,
                       kInvalidAuthorizationSpecification, kDependentPrivilegeDescriptorsStillExist,
                       kInvalidTransactionTermination, kSqlRoutineException, kInvalidCursorName,
                       kExternalRoutineException, kExternalRoutineInvocationException, kSavepointException,
                       kInvalidCatalogName, kInvalidSchemaName, kTransactionRollback, kSyntaxErrorOrAccessRuleViolation,
                       kWithCheckOptionViolation, kInsufficientResources, kProgramLimitExceeded,
                       kObjectNotInPrerequisiteState, kOperatorIntervention, kSystemError, kConfigFileError, kFdwError,
                       kPlpgsqlError, kInternalError);

/// An SQLSTATE, with the name that PostgreSQL's documentation gives to its condition.
class CPgsqlSqlState {
public:
  // Keeps the two pointers and copies no text: both must be non-null, end in a null character and
  // outlive this object, as string literals do.
  constexpr CPgsqlSqlState(const char* code, const char* name) : m_code(code), m_name(name) {}

  /// Null for a code that is not known here, as those of later servers may be.
  static const CPgsqlSqlState* fromCode(std::string_view code);

  // The view's length is measured at each call, up to the terminating null.
  std::string_view getCode() const { return m_code; }
  std::string_view getName() const { return m_name; }
  // Reads exactly two characters without looking for an end, so a code must have at least two:
  // "23505" gives "23", which is kIntegrityConstraintViolation.
  ESqlErrorClass getClass() const { return ESqlErrorClass(std::string(m_code, 2)); }

private:
  const char* m_code;
  const char* m_name;
};

}  // namespace database::pgsql
