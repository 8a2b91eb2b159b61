#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>

#include "server/web/rest/Answer.h"

namespace database {
class IAcquisitionRequester;
}

namespace web::rest::service {

/// The success answer with a keyword's history in the range, oldest first, made a page of the read at a time while it
/// is sent: what is held at once is a page of values and its text, whatever the length of the history. The first page
/// is read at once, so that a failure there still gets its failure answer; one later cuts the answer short.
Answer historyAnswer(boost::shared_ptr<const database::IAcquisitionRequester> acquisitions, int keywordId,
                     const boost::posix_time::ptime& from, const boost::posix_time::ptime& to);

}  // namespace web::rest::service
