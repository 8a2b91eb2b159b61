#pragma once

#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "server/callback/ISynchronousCallback.h"
#include "shared/Log.h"

namespace callback {

/// The answering side of a request. One thread answers it, once.
template <typename Data, typename Result>
class ICallbackRequest : public ISynchronousCallback<Result> {
public:
  virtual const Data& getData() const = 0;
};

/// Owns its data and shares the callback, so it may outlive whoever asked. Destroyed without an answer, it answers with
/// an error: a waiter always wakes.
template <typename Data, typename Result>
class CCallbackRequest : public ICallbackRequest<Data, Result> {
public:
  CCallbackRequest(Data data, boost::shared_ptr<ISynchronousCallback<Result>> callback)
      : m_data(std::move(data)), m_callback(std::move(callback)) {}
  CCallbackRequest(const CCallbackRequest&) = delete;
  CCallbackRequest& operator=(const CCallbackRequest&) = delete;

  ~CCallbackRequest() override {
    if (m_answered)
      return;
    m_callback->sendError("The target did not answer the callback");
    VIRELO_LOG(error) << "The callback MUST be called !";
  }

  const Data& getData() const override { return m_data; }

  void sendSuccess(const Result& result) override {
    m_callback->sendSuccess(result);
    m_answered = true;
  }

  void sendError(const std::string& errorMessage) override {
    m_callback->sendError(errorMessage);
    m_answered = true;
  }

private:
  const Data m_data;
  const boost::shared_ptr<ISynchronousCallback<Result>> m_callback;
  bool m_answered = false;
};

template <typename Result>
class CNoDataCallbackRequest final : public CCallbackRequest<int, Result> {
public:
  explicit CNoDataCallbackRequest(boost::shared_ptr<ISynchronousCallback<Result>> callback)
      : CCallbackRequest<int, Result>(0, std::move(callback)) {}
};

}  // namespace callback
