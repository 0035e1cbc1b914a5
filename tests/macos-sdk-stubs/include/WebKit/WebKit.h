// The part of WebKit's Objective-C interface (macOS 11 and later) that the shell's Cocoa backend
// uses, declared from Apple's public documentation for the compile check on other systems.
// Selectors, argument and result types, nullability and availability follow Apple's headers.
#pragma once

#import <AppKit/AppKit.h>

#include <os/availability.h>

// From here to the closing macro each plain pointer type is nonnull, so the marks that differ
// carry meaning: nullable, null_resettable, null_unspecified.
NS_ASSUME_NONNULL_BEGIN

@class WKWebView;
@class WKFrameInfo;
@class WKWebViewConfiguration;

// The values follow from position, 0 for start and 1 for end, so the enumerators must keep their
// order to match the framework's numbers.
typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd,
} API_AVAILABLE(macos(10.10), ios(8.0));

// Counts from Cancel = 0 to Download = 2. Download carries its own, later availability than the
// enum, so naming it under a deployment target below 11.3 needs an `@available` check.
typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
  WKNavigationActionPolicyDownload API_AVAILABLE(macos(11.3), ios(14.5)),
} API_AVAILABLE(macos(10.10), ios(8.0));

// The first five count 0 to 4, while Other is set to -1 and so sorts below them; a range test on
// this type has to allow for that.
typedef NS_ENUM(NSInteger, WKNavigationType) {
  WKNavigationTypeLinkActivated,
  WKNavigationTypeFormSubmitted,
  WKNavigationTypeBackForward,
  WKNavigationTypeReload,
  WKNavigationTypeFormResubmitted,
  WKNavigationTypeOther = -1,
} API_AVAILABLE(macos(10.10), ios(8.0));

// With two platforms the macro in os/availability.h picks its two-argument form and yields two
// clang attributes, here macos introduced 10.11 and ios introduced 9.0; on a Mac target the first
// one counts.
API_AVAILABLE(macos(10.11), ios(9.0))
@interface WKSecurityOrigin : NSObject
- (instancetype)init NS_UNAVAILABLE;
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
// A plain integer cannot be nil: WebKit gives 0 for an origin that uses its scheme's default port,
// so a comparison with a development server's port must expect the explicit number.
@property(nonatomic, readonly) NSInteger port;
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin API_AVAILABLE(macos(10.11), ios(9.0));
// Weak, so a frame info that outlives its view reads nil here. Take it into a strong local before
// testing and using it.
@property(nonatomic, readonly, weak, nullable) WKWebView* webView API_AVAILABLE(macos(10.13), ios(11.0));
@end

API_AVAILABLE(macos(11.0), ios(14.0))
@interface WKContentWorld : NSObject
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
// Scripts in this world share the page's DOM but not its JavaScript globals; a message handler
// added to one world is not visible to scripts of the other.
@property(class, nonatomic, readonly) WKContentWorld* defaultClientWorld;
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nonatomic, readonly, weak, nullable) WKWebView* webView;
// Subframes can post to the same handlers as the main frame, so the sender is told apart here, by
// mainFrame and securityOrigin, and not by the message's name.
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
// The name the handler was registered under, which lets one handler object serve several names.
@property(nonatomic, readonly, copy) NSString* name;
@property(nonatomic, readonly) WKContentWorld* world API_AVAILABLE(macos(11.0), ios(14.0));
@end

@class WKUserContentController;

// One-way: the page gets no answer through this protocol. The WithReply form below settles a
// promise in the page instead, and a non-nil errorMessage rejects it.
@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

API_AVAILABLE(macos(11.0), ios(14.0))
@protocol WKScriptMessageHandlerWithReply <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))
                                  replyHandler;
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKUserScript : NSObject <NSCopying>
@property(nonatomic, readonly, copy) NSString* source;
// Fixed at initialisation. A script already added is changed by removeAllUserScripts and adding
// the wanted ones again, since the controller declares no removal of a single script.
@property(nonatomic, readonly) WKUserScriptInjectionTime injectionTime;
@property(nonatomic, readonly, getter=isForMainFrameOnly) BOOL forMainFrameOnly;
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKUserContentController : NSObject <NSSecureCoding>
@property(nonatomic, readonly, copy) NSArray<WKUserScript*>* userScripts;
- (void)addUserScript:(WKUserScript*)userScript;
- (void)removeAllUserScripts;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                           name:(NSString*)name;
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandler
                            contentWorld:(WKContentWorld*)world
                                    name:(NSString*)name API_AVAILABLE(macos(11.0), ios(14.0));
- (void)removeScriptMessageHandlerForName:(NSString*)name;
- (void)removeAllScriptMessageHandlers API_AVAILABLE(macos(11.0), ios(14.0));
// The controller holds its message handlers strongly: a handler that in turn owns the web view
// keeps both alive until it is removed. A name already taken in the same world must be removed
// before it is added again, or WebKit raises an exception.
@end

API_AVAILABLE(macos(10.11), ios(9.0))
@interface WKWebsiteDataStore : NSObject <NSSecureCoding>
+ (WKWebsiteDataStore*)defaultDataStore;
+ (WKWebsiteDataStore*)nonPersistentDataStore;
// YES for defaultDataStore, NO for nonPersistentDataStore, whose data stays in memory.
@property(nonatomic, readonly, getter=isPersistent) BOOL persistent;
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKPreferences : NSObject <NSSecureCoding>
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
// The three-part version passes through the macro unchanged; clang reads 10.12.3 as a version, not
// as a number.
@property(nonatomic) BOOL tabFocusesLinks API_AVAILABLE(macos(10.12.3));
@end

API_AVAILABLE(macos(10.13), ios(11.0))
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
// The order is fixed: a response first, then any data, then didFinish; didFailWithError ends the
// task instead. WebKit raises an exception on calls out of order or after the end.
@end

API_AVAILABLE(macos(10.13), ios(11.0))
@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
// Once stopURLSchemeTask has been called, the task must get no further calls, or WebKit raises an
// exception; work that answers later has to check for this first.
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKWebViewConfiguration : NSObject <NSSecureCoding, NSCopying>
@property(nonatomic, strong) WKUserContentController* userContentController;
// The view copies its configuration when it is created, so this must be set before
// initWithFrame:configuration:. The user content controller is shared by the copy and can still be
// given scripts afterwards.
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore API_AVAILABLE(macos(10.11), ios(9.0));
@property(nonatomic, strong) WKPreferences* preferences;
// Appended to WebKit's usual user agent, whereas customUserAgent on the view replaces it whole.
@property(nullable, nonatomic, copy) NSString* applicationNameForUserAgent API_AVAILABLE(macos(10.11), ios(9.0));
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme API_AVAILABLE(macos(10.13), ios(11.0));
- (nullable id<WKURLSchemeHandler>)urlSchemeHandlerForURLScheme:(NSString*)urlScheme API_AVAILABLE(macos(10.13), ios(11.0));
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKNavigation : NSObject
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) WKFrameInfo* sourceFrame;
// Nil when the navigation asks for a new window. Messaging nil gives NO, so
// targetFrame.isMainFrame alone cannot tell that case from a subframe.
@property(nullable, nonatomic, readonly, copy) WKFrameInfo* targetFrame;
@property(nonatomic, readonly) WKNavigationType navigationType;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly) NSEventModifierFlags modifierFlags;
@property(nonatomic, readonly) NSInteger buttonNumber API_AVAILABLE(macos(10.10));
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKWindowFeatures : NSObject
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView
    API_AVAILABLE(macos(10.11), ios(9.0));
// A decidePolicy implementation must call decisionHandler exactly once on every path, early
// returns included; WebKit raises an exception if the block is dropped uncalled.
@end

@protocol WKUIDelegate <NSObject>
@optional
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webViewDidClose:(WKWebView*)webView API_AVAILABLE(macos(10.11), ios(9.0));
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(nullable NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* _Nullable result))completionHandler;
// A view returned from createWebView must be built with the configuration passed in; nil opens no
// window. The page's script waits in each panel until its completionHandler is called, and a nil
// text result stands for Cancel.
@end

API_AVAILABLE(macos(10.10), ios(8.0))
@interface WKWebView : NSView
@property(nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
// Both delegates are weak: someone else must own them, or they turn nil and their callbacks stop
// without an error.
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
@property(nullable, nonatomic, readonly, copy) NSURL* URL;
@property(nullable, nonatomic, readonly, copy) NSString* title;
@property(nullable, nonatomic, copy) NSString* customUserAgent API_AVAILABLE(macos(10.11), ios(9.0));
// The setter takes nil to restore the default colour, but the getter does not return nil.
@property(nonatomic, null_resettable, copy) NSColor* underPageBackgroundColor
    API_AVAILABLE(macos(12.0), ios(15.0));
// Newer than the class: on a system before 13.3 the setter does not exist, and calling it without
// an `@available` check raises an exception.
@property(nonatomic, getter=isInspectable) BOOL inspectable API_AVAILABLE(macos(13.3), ios(16.4));
- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration NS_DESIGNATED_INITIALIZER;
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^_Nullable)(_Nullable id, NSError* _Nullable error))
                               completionHandler;
// evaluateJavaScript returns before the script's result is known; the result or the error arrives
// in the completion block, which may itself be nil.
@end

NS_ASSUME_NONNULL_END
