#pragma once

#include <string>

// The two ways the boxes offer to reach the maker's support: join the feedback group through
// its link, or open the product's page on the feedback site. Either may start a diagnosis
// upload (diagnosis_upload_start.h) and put a text naming the bundle, the channel and the run's
// error codes on the clipboard, for the user to paste into the group chat or the forum post.
//
// Threads: the actions run on the UI thread of the box that was clicked and return once the
// page has been handed to the desktop; the upload goes on in the background. Only https
// addresses are opened: anything else starts nothing and is logged.

// "code-{}-d0-{}-d1-{}-d2-{}-d3-{}": the run's error code and its four detail codes.
std::string FormatErrorCodes();

// Puts "Diagnosis Path: <path>\nChannel Id: <channel>\n<error codes>" on the clipboard. A failed
// copy is logged and goes no further.
void CopyDiagnosisInfo(const std::string& diagnosis_path, const std::string& error_codes);

// The product's page on the feedback site with its seven query values (nickname, avatar,
// openid, clientInfo, clientVersion, osVersion, customInfo), each percent-encoded. An empty
// client tag, info or extra text is sent as "null"; an empty version is replaced by the
// client's and the product's versions.
std::string BuildFeedbackPageUrl(const std::string& device_id, const std::string& client_tag, const std::string& info,
                                 const std::string& extra, const std::string& version);

// Opens the group's link; with diagnosis, then starts the upload and copies its text.
void JoinFeedbackGroup(const std::string& group_link, bool with_diagnosis);

// With diagnosis, starts the upload and copies its text, and the page names the bundle;
// without, the page carries the error codes. Then opens the page.
void OpenFeedbackForum(bool with_diagnosis);
