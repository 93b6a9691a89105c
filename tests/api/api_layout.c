/* Layouts of the public records: sizeof and offsetof of every record of the
 * public C headers, pinned. Compiled as C99 (api_layout_c) and as C++
 * (api_layout_cxx, through api_layout.cpp) so that both languages agree.
 *
 * One line per fact. A new public record adds one RECORD_SIZE line and one
 * MEMBER_OFFSET line per member to main(). The numbers are those of the
 * 64-bit Linux target the library is built for. */
#include <stddef.h>
#include <stdio.h>

#include <zorvqrx/zorvqrx.h>

/* Compares the compiler's view of each record with numbers written by hand. The macros in main
   turn every fact into one call of expect(), which prints it and updates two counters; main's exit
   status comes from them at the end. These checks happen at run time, so one run shows all shifted
   members together, whereas SAME_TYPE is settled by the compiler and leaves no line in the output. */
static int g_failures = 0;
/* Counts passes and failures alike and serves only as the total in the closing line. */
static int g_checks = 0;

/* Returns after a mismatch as well: one inserted member usually shifts all those behind it, and
   the full list shows where the shift begins. The casts make the arguments fit %lu; on the 64-bit
   Linux target unsigned long is as wide as size_t, so nothing is cut off. */
static void expect(const char* what, size_t actual, size_t expected)
{
    ++g_checks;
    if (actual != expected) {
        printf("FAIL: %s is %lu, expected %lu\n", what, (unsigned long)actual, (unsigned long)expected);
        ++g_failures;
    } else {
        printf("ok:   %s == %lu\n", what, (unsigned long)expected);
    }
}

/* #type puts the name as written into the message. The type is used without "struct", so in C each
   record needs a typedef of that name. sizeof in parentheses accepts an expression too, which is
   how the width of an option constant can be checked with the same macro. */
#define RECORD_SIZE(type, size) expect("sizeof(" #type ")", sizeof(type), (size))
/* Offsets complement the size: two members of equal width could change places without altering
   sizeof. Where padding follows a member, the next offset pins only the end of the padding, not
   the member's own width. */
#define MEMBER_OFFSET(type, member, offset) \
    expect("offsetof(" #type ", " #member ")", offsetof(type, member), (offset))
/* Compiles only when both names are one type: a pointer to one converts to a
 * pointer to the other without a cast, in C and in C++. */
#define SAME_TYPE(a, b)                    \
    do {                                   \
        a same_type_probe_;                \
        b* same_type_ = &same_type_probe_; \
        (void)same_type_;                  \
    } while (0)

int main(void)
{
    /* zorvqrx_bin.h: packed */
    RECORD_SIZE(_BIN, 12);
    /* size fills bytes 0 to 3 and data the other 8 of the 12. An 8-byte scalar with natural
       alignment would move to offset 8 and make the record 16 bytes. */
    MEMBER_OFFSET(_BIN, size, 0);
    MEMBER_OFFSET(_BIN, data, 4);

    /* zorvqrx_channel.h: _CHANNEL_INFO packed, _ZQMS_AMMediaType natural */
    RECORD_SIZE(_CHANNEL_INFO, 975);
    /* The gaps give the widths, as a packed record has no padding: 4 bytes for reserved0, then 12
       each for authBlob, reserved1 and entrypwd (4, 16, 28, 40). */
    MEMBER_OFFSET(_CHANNEL_INFO, reserved0, 0);
    MEMBER_OFFSET(_CHANNEL_INFO, authBlob, 4);
    MEMBER_OFFSET(_CHANNEL_INFO, reserved1, 16);
    MEMBER_OFFSET(_CHANNEL_INFO, entrypwd, 28);
    MEMBER_OFFSET(_CHANNEL_INFO, playlist, 40);
    MEMBER_OFFSET(_CHANNEL_INFO, uniqid, 44);
    MEMBER_OFFSET(_CHANNEL_INFO, svctype, 172);
    /* 236 is not a multiple of 8, though the next member starts 8 bytes on, at 244. Losing the
       packing would move this member and all behind it. */
    MEMBER_OFFSET(_CHANNEL_INFO, bropt, 236);
    MEMBER_OFFSET(_CHANNEL_INFO, cat, 244);
    MEMBER_OFFSET(_CHANNEL_INFO, maxVw, 246);
    MEMBER_OFFSET(_CHANNEL_INFO, maxWarning, 248);
    /* An odd start, caused by the single byte of maxWarning at 248. title takes 192 bytes up to
       441 and desc 504 up to 945; the channel parameter record further down uses the same two
       widths. */
    MEMBER_OFFSET(_CHANNEL_INFO, title, 249);
    MEMBER_OFFSET(_CHANNEL_INFO, desc, 441);
    MEMBER_OFFSET(_CHANNEL_INFO, profileID, 945);
    MEMBER_OFFSET(_CHANNEL_INFO, device, 949);
    MEMBER_OFFSET(_CHANNEL_INFO, resH, 951);
    MEMBER_OFFSET(_CHANNEL_INFO, resV, 953);
    MEMBER_OFFSET(_CHANNEL_INFO, qV, 955);
    MEMBER_OFFSET(_CHANNEL_INFO, fps, 957);
    MEMBER_OFFSET(_CHANNEL_INFO, sound, 959);
    MEMBER_OFFSET(_CHANNEL_INFO, freq, 960);
    MEMBER_OFFSET(_CHANNEL_INFO, qA, 961);
    MEMBER_OFFSET(_CHANNEL_INFO, mediaTypeCount, 963);
    /* The last 8 bytes: 967 + 8 = 975, with no padding at the end. */
    MEMBER_OFFSET(_CHANNEL_INFO, mediaTypes, 967);
    /* Three members of 16 bytes each stand at 0, 16 and 44. reserved fills 60 to 63, so
       formatLength starts at 64, and formatBlock at 72 closes the record at 80, a multiple of 8. */
    RECORD_SIZE(_ZQMS_AMMediaType, 80);
    MEMBER_OFFSET(_ZQMS_AMMediaType, majorType, 0);
    MEMBER_OFFSET(_ZQMS_AMMediaType, subType, 16);
    MEMBER_OFFSET(_ZQMS_AMMediaType, fixedSizeSamples, 32);
    MEMBER_OFFSET(_ZQMS_AMMediaType, temporalCompression, 36);
    MEMBER_OFFSET(_ZQMS_AMMediaType, sampleSize, 40);
    MEMBER_OFFSET(_ZQMS_AMMediaType, formatType, 44);
    MEMBER_OFFSET(_ZQMS_AMMediaType, reserved, 60);
    MEMBER_OFFSET(_ZQMS_AMMediaType, formatLength, 64);
    MEMBER_OFFSET(_ZQMS_AMMediaType, formatBlock, 72);
    /* the option bits are 64-bit constants */
    RECORD_SIZE(ZORVQRX_BROPT_EXTDATA, 8);
    /* _MY_CHANNEL_INFO: natural alignment, 4-byte wchar_t */
    RECORD_SIZE(wchar_t, 4);
    RECORD_SIZE(_MY_CHANNEL_INFO, 776);
    /* ip and ipv6 take 260 bytes each, room for 65 characters of 4 bytes. With a 2-byte wchar_t
       these and all later offsets would differ, which is why its size is pinned first. */
    MEMBER_OFFSET(_MY_CHANNEL_INFO, ip, 0);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, ipv6, 260);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, port, 520);
    /* 129 bytes up to 651, one more than the 128 this member has in _CHANNEL_INFO, so the two
       can't be copied as blocks of one size. The odd offset that follows shows that svctype needs
       no alignment. */
    MEMBER_OFFSET(_MY_CHANNEL_INFO, uniqid, 522);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, svctype, 651);
    /* From here three members of 8 bytes lead to bropt at 744, which ends at 752; 720 is a
       multiple of 8, as natural alignment asks. */
    MEMBER_OFFSET(_MY_CHANNEL_INFO, chid, 720);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, pchid, 728);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, rchid, 736);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, bropt, 744);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, resH, 752);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, resV, 754);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, qualityV, 756);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, fps, 758);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, soundmode, 760);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, freq, 761);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, qualityA, 762);
    MEMBER_OFFSET(_MY_CHANNEL_INFO, entrypwd, 764);
    /* _CHANNEL_NOTICE: packed, the text pointer right behind the code */
    RECORD_SIZE(_CHANNEL_NOTICE, 12);
    /* code takes 4 bytes and text 8, 12 in all. Natural alignment would put text at 8 and give 16. */
    MEMBER_OFFSET(_CHANNEL_NOTICE, code, 0);
    MEMBER_OFFSET(_CHANNEL_NOTICE, text, 4);

    /* zorvqrx_service.h: nine 32-bit fields, natural alignment */
    RECORD_SIZE(_PROFILE_INFO, 36);
    /* Each offset is 4 times the member's position counted from 0: audiokbps is number 8, so 32,
       and 32 + 4 gives the 36 above. All fields have one width, so only these lines would notice
       two of them changing places. */
    MEMBER_OFFSET(_PROFILE_INFO, id, 0);
    MEMBER_OFFSET(_PROFILE_INFO, reserved, 4);
    MEMBER_OFFSET(_PROFILE_INFO, width, 8);
    MEMBER_OFFSET(_PROFILE_INFO, height, 12);
    MEMBER_OFFSET(_PROFILE_INFO, videokbps, 16);
    MEMBER_OFFSET(_PROFILE_INFO, fps, 20);
    MEMBER_OFFSET(_PROFILE_INFO, smode, 24);
    MEMBER_OFFSET(_PROFILE_INFO, freq, 28);
    MEMBER_OFFSET(_PROFILE_INFO, audiokbps, 32);

    /* zorvqrx_command.h: natural alignment; the ZVP record is the QRX one */
    RECORD_SIZE(_QRX_CHANNEL_PARAM, 8296);
    RECORD_SIZE(_ZVP_CHANNEL_PARAM, 8296);
    /* Equal sizes alone would not prove this. Because the two names are one type, the offsets
       below are written for one of them and hold for both. */
    SAME_TYPE(_QRX_CHANNEL_PARAM, _ZVP_CHANNEL_PARAM);
    /* The leading texts take 128 bytes for exemode, 2048 for auth and 16 for ip: 128 + 2048 + 16 =
       2192, where port starts. */
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, exemode, 0);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, auth, 128);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, ip, 2176);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, port, 2192);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, prgmid, 2200);
    /* Begins a run of sixteen members 4 bytes apart, up to cat at 2268: 2208 + 16 * 4 = 2272, the
       start of title. One more 32-bit member in between would shift everything after it. */
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, lock, 2208);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, adult, 2212);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, special, 2216);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, limits, 2220);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, login, 2224);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, hidden, 2228);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, src_hidden, 2232);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, permitrelay, 2236);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, nochat, 2240);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, specific, 2244);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, geoblock, 2248);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, mobile, 2252);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, nosave, 2256);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, multibps, 2260);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, brmode, 2264);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, cat, 2268);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, title, 2272);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, entrypwd, 2464);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, desc, 2476);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, notice, 2980);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, managed, 3484);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, chat, 3488);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, ishome, 3744);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, maxWarning, 3748);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, rlmode, 3752);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, resH, 3756);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, resV, 3760);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, fps, 3764);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, qualityV, 3768);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, soundmode, 3772);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, freq, 3776);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, qualityA, 3780);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, id, 3784);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, pwd, 3912);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, url, 4040);
    /* First of six blocks of 128 bytes, up to and including vandel: 5064 + 6 * 128 = 5832, the
       offset of vandel_port. */
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, hostname, 5064);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, authserver, 5192);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, authproto, 5320);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, snapshotserver, 5448);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, logserver, 5576);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, vandel, 5704);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, vandel_port, 5832);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, vandel_relay_port, 5836);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, loglevel, 5840);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, vwmode, 5844);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, get_error, 5848);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, cmdName, 5852);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, protocolVer, 5980);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, pd_zorvid, 5984);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, pd_recent, 6112);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, referer, 6116);
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, src_url, 6244);
    /* src_url before it takes 1024 bytes (6244 to 7268). The remaining 1028 reach 8296, a multiple
       of 8, as an array of such records needs. */
    MEMBER_OFFSET(_QRX_CHANNEL_PARAM, home_url, 7268);

    /* zorvqrx_command.h: the command records and their profile nodes,
     * natural alignment */
    RECORD_SIZE(_QRX_MULTI_STREAM, 56);
    /* Here and in the command records below, chosen members stand for the stretch before them: if
       an unlisted member in between changes the width of its stretch, the next pinned offset
       moves. */
    MEMBER_OFFSET(_QRX_MULTI_STREAM, profileid, 0);
    MEMBER_OFFSET(_QRX_MULTI_STREAM, qualityA, 32);
    MEMBER_OFFSET(_QRX_MULTI_STREAM, attrs, 44);
    MEMBER_OFFSET(_QRX_MULTI_STREAM, next, 48);
    RECORD_SIZE(_ZVP_MULTI_STREAM, 48);
    MEMBER_OFFSET(_ZVP_MULTI_STREAM, profile_id, 0);
    MEMBER_OFFSET(_ZVP_MULTI_STREAM, baseline, 36);
    MEMBER_OFFSET(_ZVP_MULTI_STREAM, next, 40);
    RECORD_SIZE(_QRX_COMMAND, 16888);
    /* Up to prgmid the offsets equal those of _QRX_CHANNEL_PARAM. Then pprgmid and rprgmid add 16
       bytes, so lock is at 2224 instead of 2208. */
    MEMBER_OFFSET(_QRX_COMMAND, exemode, 0);
    MEMBER_OFFSET(_QRX_COMMAND, auth, 128);
    MEMBER_OFFSET(_QRX_COMMAND, ip, 2176);
    MEMBER_OFFSET(_QRX_COMMAND, port, 2192);
    MEMBER_OFFSET(_QRX_COMMAND, prgmid, 2200);
    MEMBER_OFFSET(_QRX_COMMAND, pprgmid, 2208);
    MEMBER_OFFSET(_QRX_COMMAND, rprgmid, 2216);
    MEMBER_OFFSET(_QRX_COMMAND, lock, 2224);
    MEMBER_OFFSET(_QRX_COMMAND, nlimit, 2236);
    MEMBER_OFFSET(_QRX_COMMAND, cat, 2308);
    /* From here to maxWarning each member sits 40 bytes behind its counterpart in
       _QRX_CHANNEL_PARAM, for example 2312 against 2272 and 3788 against 3748; the text widths of
       192, 12 and 504 are the same. */
    MEMBER_OFFSET(_QRX_COMMAND, prgmtitle, 2312);
    MEMBER_OFFSET(_QRX_COMMAND, password, 2504);
    MEMBER_OFFSET(_QRX_COMMAND, desc, 2516);
    MEMBER_OFFSET(_QRX_COMMAND, notice, 3020);
    MEMBER_OFFSET(_QRX_COMMAND, managed, 3524);
    MEMBER_OFFSET(_QRX_COMMAND, chat, 3528);
    MEMBER_OFFSET(_QRX_COMMAND, ishome, 3784);
    MEMBER_OFFSET(_QRX_COMMAND, maxWarning, 3788);
    MEMBER_OFFSET(_QRX_COMMAND, reserved1, 3792);
    MEMBER_OFFSET(_QRX_COMMAND, playlist, 4048);
    MEMBER_OFFSET(_QRX_COMMAND, svctype, 4052);
    MEMBER_OFFSET(_QRX_COMMAND, cast_gop_time, 4120);
    MEMBER_OFFSET(_QRX_COMMAND, uniqid, 4124);
    MEMBER_OFFSET(_QRX_COMMAND, cast_token, 4253);
    MEMBER_OFFSET(_QRX_COMMAND, pd_userid, 4382);
    MEMBER_OFFSET(_QRX_COMMAND, maxRetry, 4404);
    MEMBER_OFFSET(_QRX_COMMAND, rlmode, 4408);
    MEMBER_OFFSET(_QRX_COMMAND, qualityA, 4436);
    MEMBER_OFFSET(_QRX_COMMAND, streams, 4440);
    MEMBER_OFFSET(_QRX_COMMAND, protocolVer, 4448);
    MEMBER_OFFSET(_QRX_COMMAND, pd_zorvid, 4452);
    MEMBER_OFFSET(_QRX_COMMAND, pd_recent, 4580);
    MEMBER_OFFSET(_QRX_COMMAND, reserved2, 4584);
    MEMBER_OFFSET(_QRX_COMMAND, src_url, 4588);
    MEMBER_OFFSET(_QRX_COMMAND, extdata, 5612);
    MEMBER_OFFSET(_QRX_COMMAND, file, 6636);
    MEMBER_OFFSET(_QRX_COMMAND, reserved3, 7660);
    MEMBER_OFFSET(_QRX_COMMAND, chname, 7668);
    /* The rest of the record, 16888 - 8696 = 8192 bytes. _ZVP_COMMAND ends with a block of the
       same length: 15608 - 7416. */
    MEMBER_OFFSET(_QRX_COMMAND, streamers, 8696);
    RECORD_SIZE(_ZVP_COMMAND, 15608);
    MEMBER_OFFSET(_ZVP_COMMAND, limits, 2236);
    MEMBER_OFFSET(_ZVP_COMMAND, title, 2312);
    MEMBER_OFFSET(_ZVP_COMMAND, entrypwd, 2504);
    MEMBER_OFFSET(_ZVP_COMMAND, chat, 3528);
    MEMBER_OFFSET(_ZVP_COMMAND, svctype, 4052);
    MEMBER_OFFSET(_ZVP_COMMAND, cast_gop_time, 4120);
    /* The first offset that departs from _QRX_COMMAND, which has uniqid here and pd_userid 258
       bytes later, behind uniqid and cast_token of 129 bytes each. */
    MEMBER_OFFSET(_ZVP_COMMAND, pd_userid, 4124);
    /* 256 bytes before its QRX counterpart, not 258: this member is aligned to 4, so 4404 - 258 =
       4146 is rounded up to 4148. The difference stays 256 as far as src_url. */
    MEMBER_OFFSET(_ZVP_COMMAND, maxRetry, 4148);
    MEMBER_OFFSET(_ZVP_COMMAND, streams, 4184);
    MEMBER_OFFSET(_ZVP_COMMAND, protocolVer, 4192);
    MEMBER_OFFSET(_ZVP_COMMAND, pd_zorvid, 4196);
    MEMBER_OFFSET(_ZVP_COMMAND, reserved2, 4328);
    MEMBER_OFFSET(_ZVP_COMMAND, src_url, 4332);
    /* The difference grows to 1280 because no 1024-byte extdata stands between src_url and file.
       It holds to the end: 16888 - 1280 = 15608. */
    MEMBER_OFFSET(_ZVP_COMMAND, file, 5356);
    MEMBER_OFFSET(_ZVP_COMMAND, reserved3, 6380);
    MEMBER_OFFSET(_ZVP_COMMAND, chname, 6388);
    MEMBER_OFFSET(_ZVP_COMMAND, streamers, 7416);

    /* zorvqrx_media.h: packed; the two full records differ in the width of
     * the two sequence numbers only */
    RECORD_SIZE(_QRX_MEDIA_DATAEX, 64);
    /* Two sequence numbers of 8 bytes each put attr at 16. timestamp at 20 is 8 bytes wide and not
       aligned to 8, which only the packing allows. */
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, seq, 0);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, typeSeq, 8);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, attr, 16);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, timestamp, 20);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, timestamp2, 28);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, aux, 36);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, payload, 44);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, crc, 56);
    MEMBER_OFFSET(_QRX_MEDIA_DATAEX, type, 60);
    RECORD_SIZE(_ZVP_MEDIA_DATAEX, 56);
    /* With 4-byte sequence numbers, attr and every later member sit 8 bytes lower than above:
       payload 36 against 44, type 52 against 60. */
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, seq, 0);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, typeSeq, 4);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, attr, 8);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, timestamp, 12);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, timestamp2, 20);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, aux, 28);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, payload, 36);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, crc, 48);
    MEMBER_OFFSET(_ZVP_MEDIA_DATAEX, type, 52);
    RECORD_SIZE(_SHORT_MEDIA_DATA, 48);
    /* Compared with _ZVP_MEDIA_DATAEX there is no typeSeq, so attr through payload are 4 bytes
       lower, and no crc, so type follows the 12-byte payload at 44, 8 lower. */
    MEMBER_OFFSET(_SHORT_MEDIA_DATA, seq, 0);
    MEMBER_OFFSET(_SHORT_MEDIA_DATA, attr, 4);
    MEMBER_OFFSET(_SHORT_MEDIA_DATA, timestamp, 8);
    MEMBER_OFFSET(_SHORT_MEDIA_DATA, timestamp2, 16);
    MEMBER_OFFSET(_SHORT_MEDIA_DATA, aux, 24);
    MEMBER_OFFSET(_SHORT_MEDIA_DATA, payload, 32);
    MEMBER_OFFSET(_SHORT_MEDIA_DATA, type, 44);

    /* Printed on success too, so the log shows how many facts were compared. */
    printf("%d of %d layout checks failed\n", g_failures, g_checks);
    return g_failures == 0 ? 0 : 1;
}
