#pragma once

#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// What one state-subscription request asks of one topic. A list names the topic
// when it holds the topic's value at least once; other values are ignored.
struct StateTopicSelection {
  bool subscribe = false;
  bool unsubscribe = false;
  bool refresh = false;

  static StateTopicSelection of(const Vemora_V1_StateSubscriptionRequest& request, Vemora_V1_StateTopic topic);
};

}  // namespace vemora
