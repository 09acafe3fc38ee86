#pragma once
// Every Objective-C class and message the Mac sources use, declared once: written from Apple's
// documentation of each, in our words. `send` and `cls` (platform/objc.hpp) accept only what is
// here, with exactly these types, and only on the macOS the bundle claims: a message newer than
// the deployment target must go through `send_if`, which asks respondsToSelector: first. A
// selector misspelt with the right colons, a class that does not exist, a result or an argument
// of the wrong type: each fails the compile instead of failing on a player's Mac.
//
// Types: the result, then each argument, one letter each:
//   v void   @ object (blocks too)   : SEL   B BOOL   q NSInteger (and its enums, NSModalResponse,
//   NSApplicationActivationPolicy, UNAuthorizationStatus)   Q NSUInteger (and its option sets,
//   NSWindowStyleMask, NSEventModifierFlags, UNAuthorizationOptions, NSActivityOptions,
//   NSRequestUserAttentionType, NSAlertStyle, NSEventType)   d CGFloat and NSTimeInterval
//   p NSPoint   z NSSize   r NSRect   * const char*   ^ a raw pointer   h short
// Since: the macOS version that brought the message to the class, as major * 100 + minor.
//
// A message that is not here is added here first, from Apple's page for it.

namespace tor::objc {

struct MessageDecl {
  const char* selector;
  const char* types;
  int since;
  const char* receiver;  // who answers it (for the reader: the runtime receiver is not checked)
};

struct ClassDecl {
  const char* name;
  int since;
};

// clang-format off
inline constexpr MessageDecl kMessages[] = {
    // NSObject: memory, the runtime's questions, key-value coding and observing.
    {"alloc",                         "@",     1000, "NSObject class"},
    {"new",                           "@",     1000, "NSObject class"},
    {"retain",                        "@",     1000, "NSObject"},
    {"release",                       "v",     1000, "NSObject"},
    {"respondsToSelector:",           "B:",    1000, "NSObject"},
    {"isKindOfClass:",                "B@",    1000, "NSObject"},
    {"performSelector:withObject:afterDelay:", "v:@d", 1000, "NSObject (NSDelayedPerforming)"},
    {"setValue:forKey:",              "v@@",   1000, "NSObject (NSKeyValueCoding)"},
    {"addObserver:forKeyPath:options:context:", "v@@Q^", 1000, "NSObject (NSKeyValueObserving)"},
    {"removeObserver:forKeyPath:",    "v@@",   1000, "NSObject (NSKeyValueObserving)"},

    // Foundation values.
    {"stringWithUTF8String:",         "@*",    1000, "NSString class"},
    {"UTF8String",                    "*",     1000, "NSString"},
    {"numberWithBool:",               "@B",    1000, "NSNumber class"},
    {"dataWithBytes:length:",         "@^Q",   1000, "NSData class"},
    {"arrayWithObjects:count:",       "@^Q",   1000, "NSArray class"},
    {"count",                         "Q",     1000, "NSArray"},
    {"objectAtIndex:",                "@Q",    1000, "NSArray"},
    {"URLWithString:",                "@@",    1000, "NSURL class"},
    {"fileURLWithPath:",              "@@",    1000, "NSURL class"},
    {"path",                          "@",     1000, "NSURL"},
    {"absoluteString",                "@",     1000, "NSURL"},
    {"requestWithURL:",               "@@",    1002, "NSURLRequest class"},
    {"URL",                           "@",     1002, "NSURLRequest, NSSavePanel"},
    {"initWithURL:MIMEType:expectedContentLength:textEncodingName:", "@@@q@", 1002, "NSURLResponse"},
    {"errorWithDomain:code:userInfo:", "@@q@", 1003, "NSError class"},
    {"localizedDescription",          "@",     1000, "NSError"},
    {"mainBundle",                    "@",     1000, "NSBundle class"},
    {"objectForInfoDictionaryKey:",   "@@",    1000, "NSBundle"},
    {"bundleIdentifier",              "@",     1000, "NSBundle"},
    {"processInfo",                   "@",     1000, "NSProcessInfo class"},
    {"processName",                   "@",     1000, "NSProcessInfo"},
    {"beginActivityWithOptions:reason:", "@Q@", 1009, "NSProcessInfo"},
    {"endActivity:",                  "v@",    1009, "NSProcessInfo"},
    {"preferredLanguages",            "@",     1004, "NSLocale class"},

    // AppKit: the application, its Dock tile and its menus.
    {"sharedApplication",             "@",     1000, "NSApplication class"},
    {"setActivationPolicy:",          "Bq",    1006, "NSApplication"},
    {"setDelegate:",                  "v@",    1000, "NSApplication, NSWindow, UNUserNotificationCenter"},
    {"activate",                      "v",     1400, "NSApplication"},
    {"activateIgnoringOtherApps:",    "vB",    1000, "NSApplication"},
    {"run",                           "v",     1000, "NSApplication"},
    {"stop:",                         "v@",    1000, "NSApplication"},
    {"postEvent:atStart:",            "v@B",   1000, "NSApplication"},
    {"replyToApplicationShouldTerminate:", "vB", 1000, "NSApplication"},
    {"setMainMenu:",                  "v@",    1000, "NSApplication"},
    {"setApplicationIconImage:",      "v@",    1000, "NSApplication"},
    {"requestUserAttention:",         "qQ",    1000, "NSApplication"},
    {"dockTile",                      "@",     1005, "NSApplication"},
    {"setBadgeLabel:",                "v@",    1005, "NSDockTile"},
    {"otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
                                      "@QpQdq@hqq", 1000, "NSEvent class"},
    {"initWithTitle:",                "@@",    1000, "NSMenu"},
    {"addItem:",                      "v@",    1000, "NSMenu"},
    {"initWithTitle:action:keyEquivalent:", "@@:@", 1000, "NSMenuItem"},
    {"separatorItem",                 "@",     1000, "NSMenuItem class"},
    {"setSubmenu:",                   "v@",    1000, "NSMenuItem"},
    {"setKeyEquivalentModifierMask:", "vQ",    1000, "NSMenuItem"},
    {"setKeyEquivalent:",             "v@",    1000, "NSButton"},

    // AppKit: the window, colours, pictures and the Finder's icons.
    {"initWithContentRect:styleMask:backing:defer:", "@rQQB", 1000, "NSWindow"},
    {"setReleasedWhenClosed:",        "vB",    1000, "NSWindow"},
    {"setTitle:",                     "v@",    1000, "NSWindow, NSSavePanel, UNMutableNotificationContent"},
    {"setBackgroundColor:",           "v@",    1000, "NSWindow"},
    {"setContentMinSize:",            "vz",    1003, "NSWindow"},
    {"setContentView:",               "v@",    1000, "NSWindow"},
    {"center",                        "v",     1000, "NSWindow"},
    {"makeKeyAndOrderFront:",         "v@",    1000, "NSWindow"},
    {"makeFirstResponder:",           "B@",    1000, "NSWindow"},
    {"orderOut:",                     "v@",    1000, "NSWindow"},
    {"colorWithSRGBRed:green:blue:alpha:", "@dddd", 1007, "NSColor class"},
    {"initWithData:",                 "@@",    1000, "NSImage"},
    {"sharedWorkspace",               "@",     1000, "NSWorkspace class"},
    {"setIcon:forFile:options:",      "B@@Q",  1005, "NSWorkspace"},

    // AppKit: alerts and the open and save panels.
    {"setMessageText:",               "v@",    1003, "NSAlert"},
    {"setInformativeText:",           "v@",    1003, "NSAlert"},
    {"setAlertStyle:",                "vQ",    1003, "NSAlert"},
    {"addButtonWithTitle:",           "@@",    1003, "NSAlert"},
    {"runModal",                      "q",     1003, "NSAlert, NSSavePanel"},
    {"openPanel",                     "@",     1000, "NSOpenPanel class"},
    {"savePanel",                     "@",     1000, "NSSavePanel class"},
    {"setMessage:",                   "v@",    1003, "NSSavePanel"},
    {"setAllowedFileTypes:",          "v@",    1003, "NSSavePanel (deprecated in 12, still there)"},
    {"setCanCreateDirectories:",      "vB",    1003, "NSSavePanel"},
    {"setNameFieldStringValue:",      "v@",    1006, "NSSavePanel"},
    {"setDirectoryURL:",              "v@",    1006, "NSSavePanel"},
    {"setCanChooseFiles:",            "vB",    1000, "NSOpenPanel"},
    {"setCanChooseDirectories:",      "vB",    1000, "NSOpenPanel"},
    {"setAllowsMultipleSelection:",   "vB",    1000, "NSOpenPanel"},

    // WebKit.
    {"handlesURLScheme:",             "B@",    1013, "WKWebView class"},
    {"initWithFrame:configuration:",  "@r@",   1010, "WKWebView"},
    {"loadRequest:",                  "@@",    1010, "WKWebView"},
    {"setNavigationDelegate:",        "v@",    1010, "WKWebView"},
    {"evaluateJavaScript:completionHandler:", "v@@", 1010, "WKWebView"},
    {"title",                         "@",     1010, "WKWebView"},
    {"setUnderPageBackgroundColor:",  "v@",    1200, "WKWebView"},
    {"setInspectable:",               "vB",    1303, "WKWebView"},
    {"setURLSchemeHandler:forURLScheme:", "v@@", 1013, "WKWebViewConfiguration"},
    {"userContentController",         "@",     1010, "WKWebViewConfiguration"},
    {"addScriptMessageHandlerWithReply:contentWorld:name:", "v@@@", 1100, "WKUserContentController"},
    {"pageWorld",                     "@",     1100, "WKContentWorld class"},
    {"body",                          "@",     1010, "WKScriptMessage"},
    {"request",                       "@",     1010, "WKURLSchemeTask (10.13), WKNavigationAction, UNNotification"},
    {"targetFrame",                   "@",     1010, "WKNavigationAction"},
    {"didReceiveResponse:",           "v@",    1013, "WKURLSchemeTask"},
    {"didReceiveData:",               "v@",    1013, "WKURLSchemeTask"},
    {"didFinish",                     "v",     1013, "WKURLSchemeTask"},
    {"didFailWithError:",             "v@",    1013, "WKURLSchemeTask"},

    // UserNotifications.
    {"currentNotificationCenter",     "@",     1014, "UNUserNotificationCenter class"},
    {"requestAuthorizationWithOptions:completionHandler:", "vQ@", 1014, "UNUserNotificationCenter"},
    {"getNotificationSettingsWithCompletionHandler:", "v@", 1014, "UNUserNotificationCenter"},
    {"addNotificationRequest:withCompletionHandler:", "v@@", 1014, "UNUserNotificationCenter"},
    {"authorizationStatus",           "q",     1014, "UNNotificationSettings"},
    {"setBody:",                      "v@",    1014, "UNMutableNotificationContent"},
    {"setSound:",                     "v@",    1014, "UNMutableNotificationContent"},
    {"defaultSound",                  "@",     1014, "UNNotificationSound class"},
    {"requestWithIdentifier:content:trigger:", "@@@@", 1014, "UNNotificationRequest class"},
    {"identifier",                    "@",     1014, "UNNotificationRequest"},
    {"notification",                  "@",     1014, "UNNotificationResponse"},
};

inline constexpr ClassDecl kClasses[] = {
    {"NSObject", 1000},        {"NSString", 1000},         {"NSNumber", 1000},
    {"NSData", 1000},          {"NSArray", 1000},          {"NSURL", 1000},
    {"NSURLRequest", 1002},    {"NSURLResponse", 1002},    {"NSError", 1003},
    {"NSBundle", 1000},        {"NSProcessInfo", 1000},    {"NSLocale", 1004},
    {"NSApplication", 1000},   {"NSEvent", 1000},          {"NSMenu", 1000},
    {"NSMenuItem", 1000},      {"NSWindow", 1000},         {"NSColor", 1000},
    {"NSImage", 1000},         {"NSWorkspace", 1000},      {"NSAlert", 1003},
    {"NSOpenPanel", 1000},     {"NSSavePanel", 1000},
    {"WKWebView", 1010},       {"WKWebViewConfiguration", 1010}, {"WKContentWorld", 1100},
    {"UNUserNotificationCenter", 1014}, {"UNMutableNotificationContent", 1014},
    {"UNNotificationSound", 1014},      {"UNNotificationRequest", 1014},
};
// clang-format on

}  // namespace tor::objc
