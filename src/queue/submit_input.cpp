/*
 * Reads a render request by handing the JSON value to the generic record reader.
 */
#include "queue/submit_input.h"

namespace zorvane::queue {

Result<SubmitRenderInput> deserialize_submit_render_input(const json::Value& value) {
  return json::from_value<SubmitRenderInput>(value);
}

}  // namespace zorvane::queue
