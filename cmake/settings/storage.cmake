# Stored values of the page's local database (bridge/plugins/Storage, SimpleCrypt).
#
# All three are fixed before the first item is stored and never changed after:
# every stored value is enciphered with the key and begins with the lead byte,
# and every stored key is shifted by the key shift. Changing any of them makes
# the items of existing databases unreadable. The values go into the generated
# header StorageSettings.h only; the build never prints them.

set(QUORIN_VALUE_CIPHER_KEY "0x5A3C9E17B4D2680F" CACHE STRING
    "64-bit key of the stored-value cipher, as 0x followed by 16 hex digits")
set(QUORIN_VALUE_LEAD_BYTE "0x5C" CACHE STRING
    "Constant first payload byte of every stored value, 0x00 to 0xFF")
set(QUORIN_STORAGE_KEY_SHIFT "7" CACHE STRING
    "Amount added to every UTF-16 code unit of a stored key, 1 to 255")
mark_as_advanced(QUORIN_VALUE_CIPHER_KEY QUORIN_VALUE_LEAD_BYTE QUORIN_STORAGE_KEY_SHIFT)

if(NOT QUORIN_VALUE_CIPHER_KEY MATCHES "^0[xX][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
  message(FATAL_ERROR "QUORIN_VALUE_CIPHER_KEY must be 0x followed by exactly 16 hex digits")
endif()
if(NOT QUORIN_VALUE_LEAD_BYTE MATCHES "^0[xX][0-9a-fA-F][0-9a-fA-F]?$")
  message(FATAL_ERROR "QUORIN_VALUE_LEAD_BYTE must be 0x followed by one or two hex digits")
endif()
if(NOT QUORIN_STORAGE_KEY_SHIFT MATCHES "^[0-9]+$"
   OR QUORIN_STORAGE_KEY_SHIFT LESS 1 OR QUORIN_STORAGE_KEY_SHIFT GREATER 255)
  message(FATAL_ERROR "QUORIN_STORAGE_KEY_SHIFT must be a whole number from 1 to 255")
endif()

# The cipher takes the key as two 32-bit halves.
string(SUBSTRING "${QUORIN_VALUE_CIPHER_KEY}" 2 8 QUORIN_VALUE_CIPHER_KEY_HIGH)
string(SUBSTRING "${QUORIN_VALUE_CIPHER_KEY}" 10 8 QUORIN_VALUE_CIPHER_KEY_LOW)

configure_file(${CMAKE_CURRENT_LIST_DIR}/storage.h.in
               ${QUORIN_GENERATED_DIR}/StorageSettings.h @ONLY)
