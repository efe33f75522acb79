# Content archive settings.
#
# QUORIN_CONTENT_PASSWORD
#   The password with which the entries of the zip content archive (data.bin)
#   are encrypted; exactly 14 bytes. The build packs its own test and demo
#   archives with it (zip -P), and a shipped product's archives must be packed
#   with the same value, so it is fixed when a product first ships.
#   Default: Kv7pR2xwmQ9zTb. Change it with -DQUORIN_CONTENT_PASSWORD=...
#
# QUORIN_CONTENT_PASSWORD_MASK
#   A one-byte constant (1 to 255, decimal or 0x-prefixed hexadecimal). The
#   program holds the password only as its bytes combined with this constant by
#   XOR and builds the clear text afresh each time it opens an entry, so the
#   password never stands in the program file as text. Default: 0xA7.
#
# Neither value is printed by the build nor written to the log by the program.

set(QUORIN_CONTENT_PASSWORD "Kv7pR2xwmQ9zTb" CACHE STRING
    "Password of the content archive's entries: exactly 14 bytes")
set(QUORIN_CONTENT_PASSWORD_MASK "0xA7" CACHE STRING
    "One-byte constant (1-255) with which the stored password bytes are combined by XOR")

string(LENGTH "${QUORIN_CONTENT_PASSWORD}" _quorin_pw_length)
if(NOT _quorin_pw_length EQUAL 14)
  message(FATAL_ERROR
    "QUORIN_CONTENT_PASSWORD must be exactly 14 bytes long (it is ${_quorin_pw_length}). "
    "Set it with -DQUORIN_CONTENT_PASSWORD=<14 bytes>.")
endif()

if(NOT QUORIN_CONTENT_PASSWORD_MASK MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
  message(FATAL_ERROR "QUORIN_CONTENT_PASSWORD_MASK must be a number from 1 to 255.")
endif()
math(EXPR _quorin_pw_mask "${QUORIN_CONTENT_PASSWORD_MASK}")
if(_quorin_pw_mask LESS 1 OR _quorin_pw_mask GREATER 255)
  message(FATAL_ERROR "QUORIN_CONTENT_PASSWORD_MASK must be a number from 1 to 255.")
endif()

# The header receives only the masked bytes.
string(HEX "${QUORIN_CONTENT_PASSWORD}" _quorin_pw_hex)
set(_quorin_pw_bytes "")
foreach(_i RANGE 0 26 2)
  string(SUBSTRING "${_quorin_pw_hex}" ${_i} 2 _quorin_byte)
  math(EXPR _quorin_masked "0x${_quorin_byte} ^ ${_quorin_pw_mask}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND _quorin_pw_bytes "${_quorin_masked}")
endforeach()
string(REPLACE ";" ", " QUORIN_CONTENT_PASSWORD_MASKED_BYTES "${_quorin_pw_bytes}")
math(EXPR QUORIN_CONTENT_PASSWORD_MASK_VALUE "${_quorin_pw_mask}" OUTPUT_FORMAT HEXADECIMAL)

configure_file(${CMAKE_CURRENT_LIST_DIR}/content.h.in ${QUORIN_GENERATED_DIR}/ContentSettings.h @ONLY)

unset(_quorin_pw_length)
unset(_quorin_pw_hex)
unset(_quorin_pw_bytes)
unset(_quorin_byte)
unset(_quorin_masked)
unset(_quorin_pw_mask)
