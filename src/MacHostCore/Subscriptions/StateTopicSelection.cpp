/*
 * Reduces a state-subscription request to three flags for one topic, each set when the matching
 * list holds that topic's value.
 */
#include "MacHostCore/Subscriptions/StateTopicSelection.hpp"

#include <algorithm>

namespace vemora {
namespace {

bool names(const google::protobuf::RepeatedField<int>& topics, Vemora_V1_StateTopic topic) {
  // Linear search, so a duplicated value counts once.
  return std::find(topics.begin(), topics.end(), static_cast<int>(topic)) != topics.end();
}

}  // namespace

StateTopicSelection StateTopicSelection::of(const Vemora_V1_StateSubscriptionRequest& request,
                                            Vemora_V1_StateTopic topic) {
  return {names(request.subscribe_topics(), topic), names(request.unsubscribe_topics(), topic),
          names(request.refresh_topics(), topic)};
}

}  // namespace vemora
