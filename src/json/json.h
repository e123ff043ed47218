// The JSON layer of the program: one value type, a reader with exact
// failure texts and positions, compact and pretty writers, and typed
// reading and writing of records, enumerations and the standard types.
//
//   Value      value.h     parse          reader.h
//   write_*    writer.h    DateTime       datetime.h
//   Record, Enum, Codec, from_text, from_value, to_value, to_compact,
//   to_pretty  record.h
//
// Everything here is stateless: any thread may read and write at once.
#pragma once

#include "json/datetime.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
