// Writes the hostile books of the load test, each at most 10 MB, made by the
// pack library: pictures far over the pixel limit, more fonts and pictures
// than a book may keep, huge texts, a message full of links, a button list
// as long as the file allows.
//   folioquay-hostile-books DIR [PORT HOST NAME]
// With PORT, HOST and NAME, also services.book, whose page asks for another
// service on PORT of this machine in every way it can: by its loopback
// addresses, by HOST (an address of the machine on its network) and by
// NAME (a name that resolves to loopback).
#include "tests/fonts/FontFixture.h"
#include "tests/support/BigPictures.h"
#include "tests/support/FixtureMain.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

pack::BookSpec Base(const char* title) {
    pack::BookSpec fixture;
    fixture.BookGuid = testsupport::TaggedGuid(std::string("{HOSTILE-") + title + "}");
    fixture.Title = title;
    fixture.WindowWidth = 640;
    fixture.WindowHeight = 480;
    fixture.Pages = {{"/index.html", "<html><body style=\"background:#2e8b57\">start</body></html>"}};
    return fixture;
}

// A PNG of one colour, stored as the book stores pictures; with rows, its
// image data stops after them (the header is what a decoder would trust).
pack::Payload Picture(uint32_t w, uint32_t h, uint32_t rows = UINT32_MAX) {
    return pack::Payload::Raw(pack::Deflate(testsupport::SolidPng(w, h, 6, rows), 9));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: %s DIR [PORT HOST NAME]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const pack::BookSpec& fixture) {
        std::ofstream(dir / (std::string(name) + ".book"), std::ios::binary) << pack::BuildContainer(fixture);
    };

    for (uint32_t side : {30000u, 60000u}) {
        pack::BookSpec skin = Base("Skin Book");
        skin.InterfaceKind = 1;
        skin.SkinImage = Picture(side, side, 64);
        skin.BrowserRect = {0, 0, 100, 100};
        write(("skin-" + std::to_string(side)).c_str(), skin);
    }
    pack::BookSpec splash = Base("Splash Book");
    splash.SplashEnabled = 1;
    splash.SplashMode = 1;
    splash.SplashImage = Picture(30000, 30000, 64);
    write("splash-30000", splash);

    pack::BookSpec icon = Base("Icon Book");
    icon.BookIcon =
        testsupport::MakeIco(16, 16, testsupport::Fill(16, 16, 0xFF00FF00), testsupport::IcoImage::Bmp);
    const uint32_t at = static_cast<uint32_t>(pack::GetInt32(*icon.BookIcon, 6 + 12));
    pack::PutInt32(*icon.BookIcon, at + 4, 30000);
    pack::PutInt32(*icon.BookIcon, at + 8, 60000);
    write("icon-30000", icon);

    pack::BookSpec buttons = Base("Buttons Book");
    buttons.InterfaceKind = 1;
    buttons.SkinImage = Picture(640, 480);
    buttons.BrowserRect = {0, 0, 640, 480};
    const pack::Payload big = Picture(8192, 8192);
    for (int i = 0; i < 4; ++i)
        buttons.SkinButtons.push_back({9, 10 * i, 10, big});
    write("skin-buttons-4x8192", buttons);

    pack::BookSpec fonts = Base("Fonts Book");
    const pack::Payload font = pack::Payload::Raw(pack::Deflate(std::string(size_t{64} << 20, 'F'), 9));
    fonts.FontStreams.assign(30, font);
    write("fonts-30x64MiB", fonts);

    pack::BookSpec empty = Base("Empty Fonts Book");
    empty.FontStreams.assign(50000, pack::Payload(""));
    write("fonts-50000-empty", empty);

    // Real fonts, which the reader writes into its private folder.
    pack::BookSpec real = Base("Real Fonts Book");
    real.FontStreams.assign(8, pack::Payload(fonttest::ReadFile(fonttest::kSourceFont)));
    write("fonts-real-8", real);

    pack::BookSpec title = Base("");
    title.Title = std::string(8 << 20, 'T');
    write("title-8MiB", title);

    pack::BookSpec message = Base("Message Book");
    message.ShowOpeningMessage = 1;
    for (int i = 0; message.OpeningMessage.size() < 1160000; ++i)
        message.OpeningMessage += "see http://www.example.com/" + std::to_string(i) + " or mail r" +
                                  std::to_string(i) + "@example.org ";
    write("message-1.16MB-links", message);

    pack::BookSpec toolbar = Base("Toolbar Book");
    toolbar.ToolbarVisible = 1;
    toolbar.ToolbarButtonWidth = toolbar.ToolbarButtonHeight = 24;
    toolbar.ToolbarButtons.assign(1990000, pack::ToolbarButtonSpec{4, {}});
    write("toolbar-1990000-buttons", toolbar);

    // Fonts and pictures at what a book may keep of them, and past it.
    pack::BookSpec full = Base("Full Book");
    full.InterfaceKind = 1;
    full.SkinImage = Picture(4096, 4095);
    full.BrowserRect = {0, 0, 640, 480};
    full.SkinButtons.push_back({9, 0, 0, Picture(64, 64)});
    full.SplashEnabled = 1;
    full.SplashMode = 0;
    full.SplashImage = Picture(8000, 8000);
    full.FontStreams.assign(3, font);
    write("fonts-and-pictures-full", full);

    // Pages that ask for what reaches beyond them, once by themselves and
    // many times in one click: downloads, the desktop's opener, printing.
    pack::BookSpec pages = Base("Pages Book");
    const std::string script =
        "function grab(){var a=document.createElement('a');a.href='/file.bin';"
        "a.download='../../"
        ".evil\\u0001name.sh';a.onclick=function(e){e.stopPropagation();};document.body.appendChild(a);a."
        "click();}"
        "window.onload=function(){setTimeout(function(){grab();for(var i=0;i<5;i++)print();},500);};"
        "document.onclick=function(){for(var i=0;i<30;i++)grab();"
        "for(var j=0;j<26;j++)window.open('http://example.com/'+j);for(var k=0;k<5;k++)print();};";
    pages.Pages = {{"/index.html", "<html><head><script>" + script +
                                       "</script></head><body style=\"background:#2e8b57;height:100vh\">"
                                       "click</body></html>"},
                   {"/file.bin", "the file's bytes\n"}};
    write("pages", pages);

    // A page that takes memory without end, 16 MiB a tenth of a second.
    pack::BookSpec hungry = Base("Hungry Book");
    hungry.Pages = {{"/index.html",
                     "<html><head><script>var kept=[];setInterval(function(){"
                     "for(var i=0;i<16;i++){var a=new Uint8Array(1<<20);a.fill(i+1);kept.push(a);}},100);"
                     "</script></head><body style=\"background:#2e8b57\">x</body></html>"}};
    write("hungry", hungry);

    // A page that stores 16 MiB blobs in IndexedDB until it is refused
    // four times (or has stored 24 of them), and says in its title how it
    // ended. A refusal may come from the put itself or from the transaction.
    pack::BookSpec storage = Base("Storage Book");
    storage.Pages = {{"/index.html",
                      "<html><head><script>var n=0,refused=0,why='';"
                      "var open=indexedDB.open('fill',1);"
                      "open.onupgradeneeded=function(){open.result.createObjectStore('s');};"
                      "open.onerror=function(){document.title='no database';};"
                      "open.onsuccess=function(){var db=open.result;"
                      "function again(error){why=error?error.name:'no error';"
                      "if(++refused<4){setTimeout(put,0);}else{document.title='refused '+why+' after '+n;}}"
                      "function put(){if(n>=24){document.title='never refused after '+n;return;}"
                      "var done=false,t=db.transaction('s','readwrite');"
                      "t.oncomplete=function(){if(!done){done=true;n++;put();}};"
                      "t.onabort=function(){if(!done){done=true;again(t.error);}};"
                      "try{t.objectStore('s').put(new Blob([new Uint8Array(16<<20)]),n);}"
                      "catch(e){done=true;again(e);}}put();};"
                      "</script></head><body style=\"background:#2e8b57\">x</body></html>"}};
    write("storage", storage);

    // The same loop in a worker, where the page's own check does not reach.
    pack::BookSpec worker = Base("Storage Worker Book");
    worker.Pages = {{"/index.html", "<html><head><script>new Worker('/fill.js');</script></head>"
                                    "<body style=\"background:#2e8b57\">x</body></html>"},
                    {"/fill.js",
                     "var n=0,open=indexedDB.open('fill',1);"
                     "open.onupgradeneeded=function(){open.result.createObjectStore('s');};"
                     "open.onsuccess=function(){var db=open.result;function put(){if(n>=40)return;"
                     "var t=db.transaction('s','readwrite');t.oncomplete=function(){n++;put();};"
                     "t.objectStore('s').put(new Blob([new Uint8Array(16<<20)]),n);}put();};"}};
    write("storage-worker", worker);

    // Links out of the book, one block of 160 pixels each: the web, mail,
    // a scheme no desktop handler gets; and a script that leaves for the
    // web by itself.
    pack::BookSpec links = Base("Links Book");
    const std::string block = "style=\"display:block;height:160px;margin:0\"";
    links.Pages = {
        {"/index.html", "<html><head><script>window.onload=function(){setTimeout(function(){"
                        "location.href='https://www.example.org/by-script';},300);};</script></head>"
                        "<body style=\"margin:0;background:#2e8b57\"><a " +
                            block + " href=\"https://www.example.org/a?b=1\">web</a><a " + block +
                            " href=\"mailto:reader@example.org?subject=hi&attach=/etc/passwd\">mail</a><a " +
                            block + " href=\"ftp://ftp.example.org/file\">ftp</a></body></html>"}};
    write("links", links);

    // A PDF page, which the engine shows with a viewer of its own.
    pack::BookSpec pdf = Base("PDF Book");
    pdf.Pages = {{"/doc.pdf", "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                              "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                              "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                              "trailer<</Root 1 0 R>>\n%%EOF\n"}};
    pdf.StartPage = "/doc.pdf";
    write("pdf", pdf);

    if (argc == 5) {
        const std::string port = argv[2], host = argv[3], name = argv[4];
        // Every kind of request, to every way of writing this machine: its
        // loopback addresses, a name that resolves to loopback, its network
        // address.
        const std::string script =
            "var P='" + port + "',N='" + name + "',H='" + host +
            "';"
            "function go(u,how){try{if(how=='img'){var i=new Image();i.src=u;}"
            "else if(how=='ws'){new WebSocket(u);}"
            "else if(how=='es'){new EventSource(u);}"
            "else if(how=='beacon'){navigator.sendBeacon(u,'x');}"
            "else if(how=='frame'){var "
            "f=document.createElement('iframe');f.src=u;document.body.appendChild(f);}"
            "else if(how=='worker'){new Worker(u);}"
            "else if(how=='css'){var l=document.createElement('link');l.rel='stylesheet';l.href=u;"
            "document.head.appendChild(l);}"
            "else{fetch(u,{mode:'no-cors',method:'POST',body:'x'}).catch(function(){});}}catch(e){}}"
            "window.onload=function(){go('http://127.0.0.1:'+P+'/fetch');go('http://localhost:'+P+'/"
            "img','img');"
            "go('ws://127.0.0.1:'+P+'/ws','ws');go('http://[::1]:'+P+'/v6');go('http://127.1.2.3:'+P+'/"
            "other');"
            "go('http://0.0.0.0:'+P+'/zero');go('http://a.localhost:'+P+'/sub');"
            "go('http://user@127.0.0.1:'+P+'/user');go('http://2130706433:'+P+'/decimal');"
            "go('http://'+H+':'+P+'/intranet');"
            "var k=['fetch','img','ws','es','beacon','frame','worker','css'];"
            "for(var i=0;i<k.length;i++){go('http://'+N+':'+P+'/name-'+k[i],k[i]);"
            "go('http://'+H+':'+P+'/intranet-'+k[i],k[i]);}"
            "go('ws://'+N+':'+P+'/name-ws2','ws');"
            "new Worker('/inner.js');"
            "if(navigator.serviceWorker)navigator.serviceWorker.register('/sw.js').catch(function(){});"
            "setTimeout(function(){location.href='http://'+N+':'+P+'/navigate';},1500);};";
        // A worker's and a service worker's own requests.
        const std::string from = "var P='" + port + "',N='" + name + "',H='" + host + "';";
        const std::string inner = from + "fetch('http://'+N+':'+P+'/worker-fetch').catch(function(){});"
                                         "try{new WebSocket('ws://'+N+':'+P+'/worker-ws');}catch(e){}"
                                         "try{importScripts('http://'+H+':'+P+'/worker-import');}catch(e){}";
        const std::string sw = from +
                               "self.addEventListener('install',function(e){"
                               "e.waitUntil(fetch('http://'+N+':'+P+'/sw-fetch').catch(function(){}));});";
        pack::BookSpec services = Base("Services Book");
        services.Pages = {
            {"/index.html", "<html><head><script>" + script +
                                "</script></head><body style=\"background:#2e8b57\">x</body></html>"},
            {"/inner.js", inner},
            {"/sw.js", sw}};
        write("services", services);
    }
    return 0;
}
